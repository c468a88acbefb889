// Arbitrary bytes never crash the packet parser. When the first byte is odd the
// rest is cut into payloads that are sent as well-formed packets back to back,
// and every one of them must then be reported, in order (with any packet a
// payload happens to hold before it). The whole-packet
// reader must agree with the parser on every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "internal/als/parser.h"
#include "internal/als/reader.h"
#include "internal/testsupport/check.h"
#include "internal/testsupport/wire.h"

namespace {

using testsupport::Check;

std::vector<std::pair<std::uint8_t, std::uint8_t>> feed(std::span<const std::uint8_t> data) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> got;
  auto record = [&got](std::uint8_t g, std::uint8_t s) { got.emplace_back(g, s); };
  als::HandlerFunc<decltype(record)> handler(record);
  als::Parser p(&handler);
  for (std::uint8_t b : data) {
    p.Feed(b);
    Check(p.State() >= als::stateSync1 && p.State() <= als::stateCK2);
  }
  // At most one packet ends on a byte.
  Check(got.size() <= data.size());

  als::Parser silent(nullptr);
  for (std::uint8_t b : data) silent.Feed(b);
  Check(silent.State() == p.State());

  // The whole-packet reader finds the same packets, and each payload lies
  // where its offset says.
  als::PacketReader reader;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const als::Packet* pk = reader.Feed(data[i]);
    if (pk == nullptr) continue;
    Check(seen < got.size() && got[seen] == std::make_pair(pk->group, pk->sub));
    Check(pk->offset + 8 + pk->payload.size() == i + 1);
    for (std::size_t k = 0; k < pk->payload.size(); ++k) Check(pk->payload[k] == data[pk->offset + 6 + k]);
    ++seen;
  }
  Check(seen == got.size());
  Check(reader.State() == p.State());
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  feed(in);
  if (size < 3 || (data[0] & 1) == 0) return 0;

  std::vector<std::uint8_t> stream;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> want;
  for (std::size_t at = 1; at + 2 <= size;) {
    std::uint8_t group = data[at];
    std::uint8_t sub = data[at + 1];
    at += 2;
    std::size_t n = at < size ? data[at++] % 32 : 0;
    n = n < size - at ? n : size - at;
    const std::vector<std::uint8_t> packet = testsupport::ALSPacket(group, sub, in.subspan(at, n));
    stream.insert(stream.end(), packet.begin(), packet.end());
    at += n;
    want.emplace_back(group, sub);
  }
  // Packets found inside the payloads may come between them.
  const auto got = feed(stream);
  std::size_t next = 0;
  for (const auto& w : want) {
    while (next < got.size() && got[next] != w) ++next;
    Check(next < got.size());
    ++next;
  }
  return 0;
}
