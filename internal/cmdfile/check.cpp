#include "internal/cmdfile/check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/als/wire.h"
#include "internal/cmdfile/cmdfile.h"
#include "internal/text/encoding.h"
#include "internal/text/format.h"
#include "internal/text/hex.h"
#include "internal/text/unicode.h"

namespace cmdfile {

namespace {

using als::kHeaderSize;
using als::kOverhead;
using als::kSync1;
using als::kSync2;

std::string hexPair(std::uint8_t a, std::uint8_t b) { return text::Sprintf("%02X %02X", a, b); }

const char* bytesWord(std::size_t n) { return n == 1 ? "byte" : "bytes"; }

// Where each hex digit of a decoded line stands in the line as written.
std::vector<std::size_t> digitPositions(std::string_view text) {
  std::vector<std::size_t> pos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text::HexDigitValue(static_cast<unsigned char>(text[i])) >= 0) pos.push_back(i);
  }
  return pos;
}

// The loader reports a bad line without a position; point at the culprit:
// the first character that is no hex digit, or for an odd length the last
// character of the command.
std::size_t columnOfHexFault(const cmdfile::Line& line) {
  const std::string_view trimmed = text::TrimSpace(line.text);
  const std::size_t base = static_cast<std::size_t>(trimmed.data() - line.text.data());
  const bool odd = line.err.Is(cmdfile::Fault::kOddHexLength);
  std::size_t last = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c == ' ' || c == '\t' || c == '_') continue;
    if (!odd && text::HexDigitValue(static_cast<unsigned char>(c)) < 0) return base + i + 1;
    last = base + i + 1;
  }
  return last;
}

// The letter case a line writes its hex digits in; upper when it has no letters.
bool usesLowerCase(std::string_view text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'f') return true;
    if (c >= 'A' && c <= 'F') return false;
  }
  return false;
}

char digitLike(int value, char old, bool lower) {
  if (value < 10) return static_cast<char>('0' + value);
  if (old >= 'a' && old <= 'f') lower = true;
  if (old >= 'A' && old <= 'F') lower = false;
  return static_cast<char>((lower ? 'a' : 'A') + value - 10);
}

// One file's diagnostics, added line by line as the loader reads the lines.
class fileChecker {
 public:
  // `content` is the text the commands are read from; it stands at `base`
  // in the file a fix writes.
  fileChecker(const std::string& file, std::string_view content, std::size_t base) : content_(content), base_(base) {
    fc_.file = file;
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < content.size(); ++i) {
      if (content[i] == '\n') lineStarts_.push_back(i + 1);
    }
  }

  void visit(const cmdfile::Line& line) {
    lastLine_ = line.number;
    if (line.kind != cmdfile::Line::Kind::kCommand) return;
    if (line.err) {
      hexFaults_ = true;
      add(line.number, columnOfHexFault(line), line.err.Message());
      return;
    }
    if (line.command.empty()) return;
    ++fc_.commands;
    checkPacket(line);
  }

  FileCheck finish(const errs::Error& readErr) {
    if (readErr) add(lastLine_ + 1, 0, readErr.Message());
    if (!readErr && !hexFaults_ && fc_.commands == 0) add(0, 0, "command file contains no commands");
    return std::move(fc_);
  }

 private:
  // Where a decoded command line's bytes stand in the line as written.
  struct located {
    const cmdfile::Line& line;
    const cmdfile::Command& b;
    std::vector<std::size_t> digits;
    std::size_t col(std::size_t byte) const { return digits[2 * byte] + 1; }
  };

  Diagnostic* add(std::size_t line, std::size_t column, std::string message) {
    fc_.diagnostics.push_back({fc_.file, line, column, std::move(message), std::nullopt, std::nullopt, false});
    return &fc_.diagnostics.back();
  }

  // A framing fault ends the line's tests: past it the bytes cannot be read
  // as this packet. A bad checksum and bytes after the packet are both told.
  void checkPacket(const cmdfile::Line& line) {
    const located at{line, line.command, digitPositions(line.text)};
    const cmdfile::Command& b = at.b;
    if (b.size() < 2 || b[0] != kSync1 || b[1] != kSync2) {
      add(line.number, at.col(0),
          "not an ALS packet: starts with " + (b.size() < 2 ? text::Sprintf("%02X", b[0]) : hexPair(b[0], b[1])));
      return;
    }
    if (b.size() < kOverhead) {
      add(line.number, at.col(0),
          text::Sprintf("too short: %zu %s, a packet has at least %zu", b.size(), bytesWord(b.size()), kOverhead));
      return;
    }
    const std::size_t length = b[4] | b[5] << 8;
    const std::size_t present = b.size() - kOverhead;
    if (length > present) {
      add(line.number, at.col(4),
          text::Sprintf("truncated: length field says %zu payload %s, the line has %zu", length, bytesWord(length),
                        present));
      return;
    }
    checkChecksum(at, length);
    if (kOverhead + length < b.size()) checkTail(at, kOverhead + length);
  }

  void checkChecksum(const located& at, std::size_t length) {
    const cmdfile::Command& b = at.b;
    const als::Checksum want = als::ChecksumOf(std::span(b).subspan(2, 4 + length));
    const std::size_t sum = kHeaderSize + length;
    const std::uint8_t gotA = b[sum], gotB = b[sum + 1];
    if (want.a == gotA && want.b == gotB) return;
    Diagnostic* d = add(at.line.number, at.col(sum),
                        "checksum is " + hexPair(gotA, gotB) + ", expected " + hexPair(want.a, want.b));
    d->expected = hexPair(want.a, want.b);
    // Only when it is the line's one fault can the four digits be rewritten in place.
    if (kOverhead + length != b.size()) return;
    Fix fix{at.line.number, at.col(sum), hexPair(gotA, gotB), hexPair(want.a, want.b), {}};
    const bool lower = usesLowerCase(at.line.text);
    const int values[4] = {want.a >> 4, want.a & 15, want.b >> 4, want.b & 15};
    for (int i = 0; i < 4; ++i) {
      const std::size_t offset = lineStarts_[at.line.number - 1] + at.digits[2 * sum + i];
      fix.edits[i] = {base_ + offset, digitLike(values[i], content_[offset], lower)};
    }
    d->fix = fix;
  }

  // Bytes after the first packet: whole packets (each one its own
  // acknowledgement) or anything else.
  void checkTail(const located& at, std::size_t end) {
    const cmdfile::Command& b = at.b;
    std::size_t pos = end, more = 0;
    while (pos + kOverhead <= b.size() && b[pos] == kSync1 && b[pos + 1] == kSync2) {
      const std::size_t l = b[pos + 4] | b[pos + 5] << 8;
      if (pos + kOverhead + l > b.size()) break;
      pos += kOverhead + l;
      ++more;
    }
    if (more > 0 && pos == b.size()) {
      add(at.line.number, at.col(end),
          text::Sprintf("%zu packets on one line: the receiver answers each, orvello counts one "
                        "acknowledgement per line",
                        more + 1));
    } else {
      add(at.line.number, at.col(end),
          text::Sprintf("%zu %s after the packet", b.size() - end, bytesWord(b.size() - end)));
    }
  }

  std::string_view content_;
  std::size_t base_;
  FileCheck fc_;
  std::vector<std::size_t> lineStarts_;
  std::size_t lastLine_ = 0;
  bool hexFaults_ = false;
};

FileCheck commandsOf(const std::string& file, std::string_view content, std::size_t base) {
  fileChecker checker(file, content, base);
  std::size_t at = 0;
  errs::Error readErr = cmdfile::ForEachLine(
      [&](char* buf, std::size_t n, errs::Error&) -> std::size_t {
        const std::size_t k = std::min(n, content.size() - at);
        std::memcpy(buf, content.data() + at, k);
        at += k;
        return k;
      },
      [&](const cmdfile::Line& line) {
        checker.visit(line);
        return true;
      });
  return checker.finish(readErr);
}

// The text a file's commands are read from once its encoding is told.
struct readAs {
  std::vector<Diagnostic> faults;  // of the encoding, told before the commands'
  std::optional<std::string> converted;
  std::size_t base = 0;  // where the text starts in the file left unconverted
  bool checkCommands = true;
};

readAs encodingOf(const std::string& file, const std::string& content, text::Encoding& encoding) {
  text::Decoded d = text::Decode(content);
  encoding = d.encoding;
  readAs r;
  auto tell = [&](std::size_t line, std::size_t column, std::string message) {
    r.faults.push_back({file, line, column, std::move(message), std::nullopt, std::nullopt, false});
  };
  const std::string name(text::EncodingName(d.encoding));
  const bool mark = d.encoding == text::Encoding::kUTF8WithMark;
  const bool utf16 = !mark && d.encoding != text::Encoding::kUTF8 && d.encoding != text::Encoding::kNotUnicode;
  // A conversion whose NUL characters would make the written file read as
  // UTF-16 again would change what the next check sees, so it is not made.
  const text::Encoding rereads = d.Converted() ? text::Decode(d.text).encoding : text::Encoding::kUTF8;
  const bool converts = d.Converted() && rereads == text::Encoding::kUTF8;
  // A guess at a code page could change a comment's meaning; the operator
  // knows what the file was saved as.
  const std::string unconverted = "; -fix leaves the file as it is: save it as UTF-8";
  // Once per file: each line's hex error would only repeat it.
  if (mark || utf16) {
    std::string message = "the file is " + name + ", which orvello cannot read: " +
                          (mark ? "the mark makes line 1 fail" : "it reads UTF-8, and every line fails");
    if (converts) {
      message += "; -fix converts it to plain UTF-8";
    } else if (d.Converted()) {
      message += unconverted + " (converted, its NUL characters would make it read as " +
                 std::string(text::EncodingName(rereads)) + (utf16 ? "; its commands are not checked)" : ")");
    }
    tell(1, 1, std::move(message));
  }
  if (converts) {
    r.faults.back().converts = true;
    r.converted = std::move(d.text);
    return r;
  }
  if (d.Converted()) {
    // Read as the loader reads it: UTF-16 gives no commands, a mark fails line 1 only.
    if (utf16) r.checkCommands = false;
    if (mark) r.base = 3;
    return r;
  }
  if (!d.err) return r;
  if (utf16) {
    tell(d.errLine, d.errColumn,
         "not UTF-16 throughout: " + d.err.Message() + unconverted + " (its commands are not checked)");
    r.checkCommands = false;
  } else if (mark) {
    tell(d.errLine, d.errColumn, "not UTF-8 after the mark: " + d.err.Message() + unconverted);
    // Past the mark, as orvello would read the file without it.
    r.base = 3;
  } else {
    tell(d.errLine, d.errColumn, "the file is " + name + ": " + d.err.Message() + unconverted);
  }
  return r;
}

}  // namespace

FileCheck CheckContent(const std::string& file, const std::string& content) {
  text::Encoding encoding{};
  readAs r = encodingOf(file, content, encoding);
  FileCheck fc;
  fc.file = file;
  if (r.checkCommands) {
    const std::string_view checked = r.converted ? std::string_view(*r.converted)
                                                 : std::string_view(content).substr(r.base);
    fc = commandsOf(file, checked, r.base);
  }
  fc.diagnostics.insert(fc.diagnostics.begin(), r.faults.begin(), r.faults.end());
  fc.encoding = encoding;
  fc.converted = std::move(r.converted);
  return fc;
}

std::string ApplyFixes(const std::string& content, const FileCheck& fc) {
  std::string out = fc.converted ? *fc.converted : content;
  for (const Diagnostic& d : fc.diagnostics) {
    if (!d.fix) continue;
    for (const auto& e : d.fix->edits) out[e.offset] = e.digit;
  }
  return out;
}

std::string Location(const Diagnostic& d) {
  if (d.line == 0) return d.file;
  if (d.column == 0) return d.file + text::Sprintf(":%zu", d.line);
  return d.file + text::Sprintf(":%zu:%zu", d.line, d.column);
}

}  // namespace cmdfile
