// Arbitrary bytes never crash the frame parser or break its result contract.
// When the first byte is odd the rest is cut into payloads that are framed
// with a correct CRC, and every one of those frames must then be reported, in
// order, with its own message number and its bytes as the last frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "internal/rtcm/parser.h"
#include "internal/testsupport/check.h"
#include "internal/testsupport/wire.h"

namespace {

using testsupport::Check;

// Feeds everything and returns the message numbers of the complete frames.
std::vector<int> feed(std::span<const std::uint8_t> data) {
  rtcm::Parser p;
  std::vector<int> numbers;
  for (std::size_t i = 0; i < data.size(); ++i) {
    rtcm::FeedResult r = p.Feed(data[i]);
    Check(p.State() >= rtcm::statePreamble && p.State() <= rtcm::stateCRC3);
    if (r.complete) {
      Check(!r.err);
      // The validated frame is exactly the bytes that ended here.
      std::span<const std::uint8_t> frame = p.LastFrame();
      Check(frame.size() >= 7 && frame.size() <= i + 1 && frame[0] == rtcm::rtcmPreamble);
      Check(std::equal(frame.begin(), frame.end(), data.begin() + static_cast<std::ptrdiff_t>(i + 1 - frame.size())));
      Check(r.messageNumber >= -1 && r.messageNumber <= 4095);
      numbers.push_back(r.messageNumber);
    } else if (r.err) {
      Check(r.err.Message() == "invalid rtcm payload length 0");
      Check(p.State() == rtcm::statePreamble);
    } else {
      Check(r.messageNumber == 0);
    }
  }
  // The shortest frame is 7 bytes.
  Check(numbers.size() <= data.size() / 7);
  return numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  feed(in);
  if (size < 2 || (data[0] & 1) == 0) return 0;

  std::vector<std::uint8_t> stream;
  std::vector<int> want;
  for (std::size_t at = 1; at < size;) {
    // Mostly short payloads, some long ones up to the largest.
    std::uint8_t pick = data[at++];
    std::size_t n = pick == 255 ? rtcm::maxPayload : pick < 128 ? 1 + pick % 16 : (pick - 127) * 8;
    n = n < size - at ? n : size - at;
    if (n == 0) break;
    std::span<const std::uint8_t> payload = in.subspan(at, n);
    at += n;
    const std::vector<std::uint8_t> frame = testsupport::RTCMFrame(payload);
    stream.insert(stream.end(), frame.begin(), frame.end());
    want.push_back(rtcm::parseMessageType(payload));
  }
  Check(feed(stream) == want);
  return 0;
}
