// The packet finders against slow references that rescan from every start:
// each packet told is real, everything the classic one-candidate rules find
// is told in order, and no real packet is missed unless a told one overlaps
// it or it holds more false starts than there are candidates. The run's
// parser and the whole-packet reader must tell the same packets. Inputs whose
// first byte is odd are read as a recipe that plants false starts (F1 D9 with
// a long length) and whole packets in noise, the shape of RTCM data with
// acknowledgements among it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/als/parser.h"
#include "internal/als/reader.h"
#include "internal/testsupport/alsref.h"
#include "internal/testsupport/check.h"
#include "internal/testsupport/wire.h"

namespace {

using testsupport::ALSFound;
using testsupport::Check;

std::vector<std::uint8_t> fromRecipe(std::span<const std::uint8_t> r) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
    const std::uint8_t op = r[i], arg = r[i + 1];
    switch (op % 4) {
      case 0:  // noise
        for (int k = 0; k < arg % 32; ++k) out.push_back(static_cast<std::uint8_t>(op * 31 + k * arg));
        break;
      case 1:  // a false start
        out.insert(out.end(),
                   {0xF1, 0xD9, op, arg, static_cast<std::uint8_t>(arg * 7), static_cast<std::uint8_t>(op % 3)});
        break;
      case 2: {  // a whole packet
        std::vector<std::uint8_t> payload(arg % 8, op);
        const auto p = testsupport::ALSPacket(0x05, arg, payload);
        out.insert(out.end(), p.begin(), p.end());
        break;
      }
      default:
        out.push_back(arg);
        break;
    }
  }
  return out;
}

void judge(std::span<const std::uint8_t> data) {
  std::vector<ALSFound> fromParser;
  std::size_t at = 0;
  auto record = [&](std::uint8_t g, std::uint8_t s) { fromParser.push_back({0, at + 1, g, s}); };
  als::HandlerFunc<decltype(record)> handler(record);
  als::Parser parser(&handler);
  als::PacketReader reader;
  std::vector<ALSFound> fromReader;
  for (at = 0; at < data.size(); ++at) {
    parser.Feed(data[at]);
    const als::Packet* p = reader.Feed(data[at]);
    Check(parser.State() == reader.State());
    if (p == nullptr) continue;
    const std::size_t start = static_cast<std::size_t>(p->offset);
    Check(start + 8 + p->payload.size() == at + 1);
    for (std::size_t k = 0; k < p->payload.size(); ++k) Check(p->payload[k] == data[start + 6 + k]);
    fromReader.push_back({start, at + 1, p->group, p->sub});
  }
  // The same reader taking payload runs at once where it can, as scan does.
  als::PacketReader bulk;
  std::vector<ALSFound> fromBulk;
  for (std::size_t i = 0; i < data.size();) {
    if (const std::size_t k = bulk.TakeQuiet(data.data() + i, data.size() - i); k > 0) {
      i += k;
      continue;
    }
    if (const als::Packet* p = bulk.Feed(data[i++])) {
      fromBulk.push_back({static_cast<std::size_t>(p->offset), i, p->group, p->sub});
    }
  }
  Check(fromBulk == fromReader);
  Check(fromParser.size() == fromReader.size());
  for (std::size_t i = 0; i < fromParser.size(); ++i) {
    Check(fromParser[i].end == fromReader[i].end && fromParser[i].group == fromReader[i].group &&
          fromParser[i].sub == fromReader[i].sub);
  }
  Check(testsupport::JudgeALSFindings(data, fromReader, als::Hunter::kSlots).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  if (size > 0 && (data[0] & 1) != 0) {
    judge(fromRecipe(in.subspan(1)));
  } else {
    judge(in);
  }
  return 0;
}
