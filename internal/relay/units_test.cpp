#include "internal/relay/units.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/wire.h"

namespace relay {
namespace {

using testsupport::Bytes;

// However the stream is cut, the units put together are the stream, each
// frame is one unit, and what is held back is at most a frame under way.
TEST(Units, WholeFramesAndTheBytesBetween) {
  const Bytes a = testsupport::RTCMMessage(1005, 19), b = testsupport::RTCMMessage(1077, 200);
  const Bytes text = {'$', 'G', 'P', '\r', '\n'};
  const Bytes broken = [&] {
    Bytes f = testsupport::RTCMMessage(1033, 30);
    f.back() ^= 1;  // a CRC that fails: its bytes are outside any frame
    return f;
  }();
  const Bytes stream = testsupport::Cat({text, a, b, broken, a, text, b});
  const std::vector<int> frames = {1005, 1077, 1005, 1077};
  for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{64}, stream.size()}) {
    Cutter c;
    Bytes joined;
    std::vector<int> types;
    const auto take = [&](const Unit& u) {
      joined.insert(joined.end(), u.bytes.begin(), u.bytes.end());
      if (u.type != kOutside) {
        types.push_back(u.type);
        EXPECT_EQ(u.bytes.front(), 0xD3);
      }
    };
    for (std::size_t at = 0; at < stream.size(); at += step) {
      c.Feed(std::span(stream).subspan(at, std::min(step, stream.size() - at)), take);
      EXPECT_LE(c.Held(), b.size());
    }
    EXPECT_EQ(types, frames) << step;
    EXPECT_EQ(joined, stream) << step;
    EXPECT_EQ(c.Held(), 0u);
  }
}

TEST(Units, FlushGivesWhatWasHeld) {
  const Bytes a = testsupport::RTCMMessage(1005, 19);
  Cutter c;
  Bytes out;
  const auto take = [&](const Unit& u) { out.insert(out.end(), u.bytes.begin(), u.bytes.end()); };
  c.Feed(std::span(a).first(10), take);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(c.Held(), 10u);
  c.Flush(take);
  EXPECT_EQ(out, Bytes(a.begin(), a.begin() + 10));
  // A frame after the flush is found again.
  std::vector<int> types;
  c.Feed(a, [&](const Unit& u) { types.push_back(u.type); });
  EXPECT_EQ(types, std::vector<int>{1005});
}

}  // namespace
}  // namespace relay
