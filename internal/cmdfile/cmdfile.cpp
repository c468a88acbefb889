/*
 * Turns hex text into a list of binary commands. Load, LoadFrom and parse differ only in the read
 * callback they supply; all three end in scan, which collects commands and echoes comments. Scan
 * in turn drives ForEachLine, which splits and classifies the lines and has decodeHexLine convert
 * each command. The first bad line or read error ends the run, and the commands gathered so far
 * are dropped.
 */
#include "internal/cmdfile/cmdfile.h"

#include <functional>
#include <tuple>

#include "internal/fsys/file.h"
#include "internal/text/format.h"
#include "internal/text/hex.h"
#include "internal/text/lines.h"
#include "internal/text/unicode.h"

namespace cmdfile {

namespace {

std::pair<Commands, errs::Error> scan(text::ReadFn read, std::ostream& echo) {
  Commands commands;
  errs::Error lineErr;
  errs::Error readErr = ForEachLine(std::move(read), [&](const Line& line) {
    switch (line.kind) {
      case Line::Kind::kBlank:
        break;
      case Line::Kind::kComment:
        if (!line.comment.empty()) {
          echo << line.comment << '\n';
          // Flushed per comment, so the operator sees it before the next line is read.
          echo.flush();
        }
        break;
      case Line::Kind::kCommand:
        if (line.err) {
          // Kept outside the callback because ForEachLine reports no error when the visitor stops
          // it.
          lineErr = errs::Error::Wrap("line " + std::to_string(line.number), line.err);
          return false;
        }
        if (!line.command.empty()) commands.push_back(line.command);
        break;
    }
    return true;
  });
  if (lineErr) return {Commands{}, lineErr};
  if (readErr) return {Commands{}, readErr};
  if (commands.empty()) return {Commands{}, errs::Error::New("command file contains no commands")};
  return {std::move(commands), errs::Error()};
}

// A byte that is not a hex digit: its value as a code point, and the character
// itself when that is printable. The wording is fixed because operators'
// scripts match it.
errs::Error InvalidByte(unsigned char b) {
  // The byte value is used as the code point: 0x47 gives U+0047 'G', and 0xC3 gives U+00C3 with
  // that character written as UTF-8.
  std::string msg = text::Sprintf("encoding/hex: invalid byte: U+%04X", static_cast<unsigned>(b));
  if (text::IsPrint(b)) {
    msg += " '";
    text::AppendRune(msg, b);
    msg += "'";
  }
  return errs::Error::Wrap("invalid hex data", errs::Error::New(std::move(msg)), Fault::kInvalidHexByte);
}

}  // namespace

// One Line object serves every visit and its fields are reset each time, so a visitor must copy
// what it wants to keep.
errs::Error ForEachLine(text::ReadFn read, const std::function<bool(const Line&)>& visit) {
  text::LineReader reader(std::move(read));
  Line line;
  std::string_view raw;
  while (reader.Next(raw)) {
    ++line.number;
    line.text = raw;
    line.comment = {};
    line.command.clear();
    line.err = errs::Error();
    std::string_view trimmed = text::TrimSpace(raw);
    if (trimmed.empty()) {
      line.kind = Line::Kind::kBlank;
    } else if (trimmed.front() == '#') {
      line.kind = Line::Kind::kComment;
      line.comment = text::TrimSpace(trimmed.substr(1));
    } else {
      line.kind = Line::Kind::kCommand;
      std::tie(line.command, line.err) = decodeHexLine(trimmed);
    }
    if (!visit(line)) return errs::Error();
  }
  // Also reached at the normal end of input, where an empty error has to stay empty through Wrap.
  return errs::Error::Wrap("scan command file", reader.Err());
}

std::pair<Command, errs::Error> decodeHexLine(std::string_view line) {
  // Separators go; every invalid byte becomes U+FFFD, so both the length test
  // and the digit test see the replacement character's three bytes.
  std::string digits;
  digits.reserve(line.size());
  while (!line.empty()) {
    const text::Rune r = text::DecodeRune(line);
    // Size 1 marks a broken byte; a U+FFFD that was really written has size 3 and is copied below.
    if (r.value == text::kRuneError && r.size == 1) {
      text::AppendRune(digits, text::kRuneError);
    } else if (r.value != ' ' && r.value != '\t' && r.value != '_') {
      digits.append(line.substr(0, r.size));
    }
    line.remove_prefix(r.size);
  }
  // Must precede the digit loop, which reads pairs: "0x1" is odd, while "0x12" fails on the 'x'.
  if (digits.size() % 2 != 0) return {Command{}, errs::Error::New("hex string has odd length", Fault::kOddHexLength)};

  Command out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const auto c1 = static_cast<unsigned char>(digits[i]);
    const auto c2 = static_cast<unsigned char>(digits[i + 1]);
    const int hi = text::HexDigitValue(c1);
    // Checked before the second digit so that the first bad byte in the line is the one named.
    if (hi < 0) return {Command{}, InvalidByte(c1)};
    const int lo = text::HexDigitValue(c2);
    if (lo < 0) return {Command{}, InvalidByte(c2)};
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return {std::move(out), errs::Error()};
}

std::pair<Commands, errs::Error> parse(std::istream& in, std::ostream& echo) {
  return scan(
      [&in](char* buf, std::size_t n, errs::Error& err) -> std::size_t {
        in.read(buf, static_cast<std::streamsize>(n));
        const auto got = static_cast<std::size_t>(in.gcount());
        // A short last read sets the end and fail bits too, so only bad counts as an error.
        if (in.bad()) err = errs::Error::New("read failed");
        return got;
      },
      echo);
}

std::pair<Commands, errs::Error> LoadFrom(text::ReadFn read, std::ostream& echo) { return scan(std::move(read), echo); }

std::pair<Commands, errs::Error> Load(const std::string& path, std::ostream& echo) {
  auto [file, err] = fsys::InputFile::Open(path);
  if (err) return {Commands{}, errs::Error::Wrap("open command file", err)};
  return scan(
      [&f = *file](char* buf, std::size_t n, errs::Error& readErr) -> std::size_t {
        auto [got, e] = f.Read(buf, n);
        readErr = e;
        return got;
      },
      echo);
}

}  // namespace cmdfile
