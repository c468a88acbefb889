// pack, then check, then scan: the lines pack prints load and check without
// a fault, and the analyser of scan reads back from the command line's bytes
// exactly one packet, with the group, sub and payload given. pack refuses
// only what orvello could not load: a line longer than its line buffer.
//
// Input: group, sub, a style byte (0x prefix, letter case, separators, where
// the payload is cut into arguments), a byte whose low 6 bits are the comment's
// length and high 2 bits repeat the payload (to reach the line limit), the
// comment, then the payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "internal/cmdfile/check.h"
#include "internal/cmdfile/cmdfile.h"
#include "internal/scan/analyzer.h"
#include "internal/testsupport/check.h"
#include "internal/text/format.h"
#include "internal/text/lines.h"
#include "internal/text/unicode.h"

namespace {

using testsupport::Check;

struct seenPacket {
  std::uint8_t group, sub;
  std::vector<std::uint8_t> payload;
  std::uint64_t offset;
};

struct packetSink final : scan::Listener {
  std::vector<seenPacket> got;
  void OnALSPacket(const als::Packet& p) override {
    got.push_back({p.group, p.sub, {p.payload.begin(), p.payload.end()}, p.offset});
  }
};

std::string hexByte(std::uint8_t b, bool prefix, bool lower) {
  return text::Sprintf(lower ? "%s%02x" : "%s%02X", prefix ? "0x" : "", b);
}

// Printable ASCII, with some line feeds.
std::string commentOf(const std::uint8_t* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += p[i] % 96 == 95 ? '\n' : static_cast<char>(' ' + p[i] % 96);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t group = data[0], sub = data[1], style = data[2];
  const std::size_t commentSize = std::min<std::size_t>(data[3] & 63, size - 4);
  static constexpr std::size_t kRepeats[] = {1, 1, 64, 300};
  const std::string comment = commentOf(data + 4, commentSize);
  std::vector<std::uint8_t> payload;
  for (std::size_t r = 0; r < kRepeats[data[3] >> 6]; ++r)
    payload.insert(payload.end(), data + 4 + commentSize, data + size);

  const bool prefix = (style & 1) != 0, lower = (style & 2) != 0;
  const char sep = (style & 4) != 0 ? '_' : ' ';
  std::vector<std::string> args;
  if (!comment.empty()) args.insert(args.end(), {"-comment", comment});
  args.push_back(hexByte(group, prefix, lower));
  args.push_back(hexByte(sub, prefix, lower));
  // The payload's digits cut into arguments every `cut` digits, a byte's two
  // digits sometimes apart; separators only between the digits of one argument.
  const std::size_t cut = (style >> 3) + 1;
  std::size_t digits = 0;
  for (std::uint8_t b : payload) {
    for (char c : hexByte(b, false, lower)) {
      if (digits % cut == 0) {
        args.emplace_back();
      } else if (digits % 2 == 0) {
        args.back() += sep;
      }
      args.back() += c;
      ++digits;
    }
  }

  std::ostringstream out, err;
  const orvtool::Env env{.out = out, .err = err};
  const int status = orvtool::CmdPack(args, env);

  // The line limit: the command line, and each comment line with its "# ".
  constexpr std::size_t kMaxLine = text::kLineBuffer - 1;
  bool tooLong = 3 * (8 + payload.size()) - 1 > kMaxLine;
  for (std::size_t start = 0; start <= comment.size() && !comment.empty();) {
    const std::size_t nl = std::min(comment.find('\n', start), comment.size());
    tooLong = tooLong || nl - start + 2 > kMaxLine;
    start = nl + 1;
  }
  if (tooLong) {
    Check(status == orvtool::kExitUsage && out.str().empty());
    return 0;
  }
  Check(status == orvtool::kExitOK && err.str().empty());

  const std::string text = out.str();
  const cmdfile::FileCheck fc = cmdfile::CheckContent("packed.cmd", text);
  Check(fc.commands == 1 && fc.diagnostics.empty());

  Check(!text.empty() && text.back() == '\n');
  const std::size_t lineStart = text.rfind('\n', text.size() - 2);
  const std::string line = text.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
  for (std::size_t i = 0; lineStart != std::string::npos && i <= lineStart; i = text.find('\n', i) + 1) {
    Check(text[i] == '#');
  }
  auto [bytes, hexErr] = cmdfile::decodeHexLine(text::TrimSpace(line));
  Check(!hexErr);

  packetSink seen;
  scan::Analyzer analyzer(&seen);
  analyzer.Feed(bytes);
  Check(seen.got.size() == 1 && analyzer.Result().OutsideBytes() == 0);
  const seenPacket& p = seen.got[0];
  Check(p.group == group && p.sub == sub && p.offset == 0 && p.payload == payload);
  return 0;
}
