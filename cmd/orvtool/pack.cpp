// orvtool pack: one framed command line in the style of the conf/ files.
#include "cmd/orvtool/pack.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "internal/als/wire.h"
#include "internal/cmdfile/cmdfile.h"
#include "internal/fsys/append.h"
#include "internal/text/encoding.h"
#include "internal/text/format.h"
#include "internal/text/hex.h"
#include "internal/text/lines.h"

namespace orvtool {

namespace {

// "06", "0x06" or "0X06": one byte.
bool parseByte(const std::string& s, std::uint8_t& out) {
  std::string_view v = s;
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
  if (v.empty() || v.size() > 2) return false;
  unsigned value = 0;
  for (char c : v) {
    int d = text::HexDigitValue(static_cast<unsigned char>(c));
    if (d < 0) return false;
    value = value * 16 + static_cast<unsigned>(d);
  }
  out = static_cast<std::uint8_t>(value);
  return true;
}

// The command-file loader holds a whole line and its line feed in its
// buffer; a longer line fails to load ("token too long") in orvello and check.
constexpr std::size_t kMaxLine = text::kLineBuffer - 1;

// Bytes of the line pack prints for a payload: two digits and a blank per
// byte of the frame, the last without its blank.
constexpr std::size_t lineLength(std::size_t payload) { return 3 * (8 + payload) - 1; }

// The largest payload whose line the loader still takes.
constexpr std::size_t maxLoadablePayload() {
  std::size_t n = 0;
  while (lineLength(n + 1) <= kMaxLine) ++n;
  return n;
}
constexpr std::size_t kMaxLoadablePayload = maxLoadablePayload();
static_assert(kMaxLoadablePayload < als::kMaxPayload, "the line limit binds before the length field");

// The comment as comment lines: each line of the text gets its own "#", so
// that none of it reads as a command.
std::vector<std::string> commentLines(const std::string& comment) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = comment.find('\n', start);
    std::string piece = comment.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!piece.empty() && piece.back() == '\r') piece.pop_back();
    lines.push_back(piece.empty() ? "#" : "# " + piece);
    if (nl == std::string::npos) return lines;
    start = nl + 1;
  }
}

bool isASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The file is read and added to through one handle, and the addition is one
// write: a run killed part-way leaves the file as it was or with every line.
errs::Error appendTo(const std::string& path, const std::vector<std::string>& lines) {
  auto [file, err] = fsys::AppendFile::Open(path);
  if (err) return err;
  std::string existing;
  if (errs::Error readErr = file->ReadAll(existing)) return readErr;
  auto [bytes, refused] = AppendedLines(existing, lines, ThisPlatform());
  if (refused) return errs::Error::Wrap(path, refused);
  return file->Append(bytes);
}

}  // namespace

std::string_view LineEndFor(std::string_view existing, Platform platform) {
  const std::size_t nl = existing.find('\n');
  if (nl == std::string_view::npos) return platform == Platform::kWindows ? "\r\n" : "\n";
  return nl > 0 && existing[nl - 1] == '\r' ? "\r\n" : "\n";
}

std::pair<std::string, errs::Error> AppendedLines(std::string_view existing, const std::vector<std::string>& lines,
                                                  Platform platform) {
  const text::Decoded d = text::Decode(existing);
  if (d.encoding != text::Encoding::kUTF8 && d.encoding != text::Encoding::kNotUnicode) {
    return {"", errs::Error::New("the file is " + std::string(text::EncodingName(d.encoding)) +
                                 ", which orvello cannot read, and adding UTF-8 lines would mix two encodings; "
                                 "run orvtool check -fix on it to convert it to plain UTF-8")};
  }
  std::string added;
  for (const std::string& line : lines) added += line;
  if (d.encoding == text::Encoding::kNotUnicode && !isASCII(added)) {
    return {"", errs::Error::New("the file is " + std::string(text::EncodingName(d.encoding)) +
                                 ", and a comment that is not ASCII would mix two encodings in it")};
  }
  const std::string_view end = LineEndFor(existing, platform);
  std::string bytes;
  // A last line without its line end would run into the first added one.
  if (!existing.empty() && existing.back() != '\n') bytes += end;
  for (const std::string& line : lines) {
    bytes += line;
    bytes += end;
  }
  return {bytes, errs::Error()};
}

int CmdPack(const std::vector<std::string>& args, const Env& env) {
  std::string comment, outPath;
  CommandFlags flags("pack", "[-comment TEXT] [-o FILE] GROUP SUB [PAYLOAD...]",
                     "Prints one command line for a command file: the ALS frame around the payload,\n"
                     "with its length and checksum, as upper-case hex bytes separated by blanks.\n"
                     "GROUP and SUB are hex bytes (06 or 0x06). PAYLOAD is hex in the command-file\n"
                     "syntax (blanks and _ allowed, either case); several arguments are joined.\n"
                     "Example: orvtool pack 06 01 F8ED0301 prints F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n");
  flags.String(&comment, "comment", "TEXT", "print \"# TEXT\" on the line before; each line of TEXT gets its \"#\"");
  flags.String(&outPath, "o", "FILE", "add the lines to the end of FILE instead of printing them");
  std::vector<std::string> pos;
  if (int st = flags.Parse(args, pos, env); st >= 0) return st;
  if (pos.size() < 2) return flags.UsageError("GROUP and SUB are required", env);

  std::uint8_t group = 0, sub = 0;
  if (!parseByte(pos[0], group)) return flags.UsageError("GROUP \"" + pos[0] + "\" is not a hex byte", env);
  if (!parseByte(pos[1], sub)) return flags.UsageError("SUB \"" + pos[1] + "\" is not a hex byte", env);

  // The arguments are one payload: a byte may be split across two of them.
  // A character that is no hex digit is named with its own argument.
  std::string joined;
  for (std::size_t i = 2; i < pos.size(); ++i) {
    // Twice over, any argument has an even number of digits, so only its
    // characters are judged, and the first bad one is still the first.
    if (errs::Error err = cmdfile::decodeHexLine(pos[i] + pos[i]).second) {
      return flags.UsageError("payload \"" + pos[i] + "\": " + err.Message(), env);
    }
    if (!joined.empty()) joined += ' ';
    joined += pos[i];
  }
  auto [payload, err] = cmdfile::decodeHexLine(joined);
  if (err) return flags.UsageError("payload \"" + joined + "\": " + err.Message(), env);
  if (payload.size() > als::kMaxPayload) {
    return flags.UsageError(text::Sprintf("the payload is %zu bytes, more than %zu", payload.size(), als::kMaxPayload),
                            env);
  }
  if (payload.size() > kMaxLoadablePayload) {
    return flags.UsageError(
        text::Sprintf("the payload is %zu bytes, more than %zu: its line would have %zu characters, and orvello "
                      "and check load command lines of at most %zu",
                      payload.size(), kMaxLoadablePayload, lineLength(payload.size()), kMaxLine),
        env);
  }
  const std::vector<std::string> lines = comment.empty() ? std::vector<std::string>{} : commentLines(comment);
  for (const std::string& line : lines) {
    if (line.size() > kMaxLine) {
      return flags.UsageError(
          text::Sprintf("a comment line would have %zu characters; orvello and check load lines of at most %zu",
                        line.size(), kMaxLine),
          env);
    }
  }
  std::vector<std::string> all = lines;
  all.push_back(text::HexBytes(als::Encode(group, sub, payload)));
  if (!outPath.empty()) {
    if (errs::Error err = appendTo(outPath, all)) {
      env.err << "orvtool pack: " << err.Message() << '\n' << std::flush;
      return kExitProblems;
    }
    return kExitOK;
  }
  for (const std::string& line : all) env.out << line << '\n';
  env.out.flush();
  return kExitOK;
}

}  // namespace orvtool
