/*
 * Asks on a text stream which command file to run and returns its path with the matching run mode.
 * Choices 1 and 2 look a fixed file name up in a few directories, while choice 3 lists the .cmd
 * files found there and takes a number from that list. Both menus read through one answerReader,
 * whose flags for an overlong line and for ended input tell the callers what the returned text
 * alone cannot. Failures come back as an error beside an empty result.
 */
#include "cmd/orvello/menu.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "internal/fsys/path.h"
#include "internal/text/format.h"
#include "internal/text/unicode.h"

namespace orvello {
namespace {

constexpr const char* kBasePreset = "config_base.cmd";
constexpr const char* kRoverPreset = "config_rover.cmd";
constexpr int kCustomAttempts = 3;

// A decimal integer with an optional sign and nothing else; out-of-range
// values are no number.
std::optional<std::int64_t> parseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tests before multiplying, so v * 10 - d cannot overflow. With v = -922337203685477580, digit
    // 8 passes and gives exactly kMin, while for digit 9 the bound is -922337203685477579 and the
    // number is refused.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  // The minimum has no positive counterpart, so negating it would overflow.
  if (v == kMin) return std::nullopt;
  return -v;
}

// A preset that cannot be found ends the whole prompt with the lookup's error; the menu is not
// shown again.
std::pair<Selection, errs::Error> choosePreset(const char* name, runMode mode) {
  auto [path, err] = resolvePredefinedCmd(name);
  if (err) return {Selection{}, err};
  return {Selection{std::move(path), mode}, errs::Error()};
}

}  // namespace

std::pair<std::string, errs::Error> answerReader::readString() {
  std::string s;
  overlong_ = false;
  // One byte at a time: the stream stops at the line feed and nothing past
  // the limit is kept, however long the line.
  for (int c; (c = in_.get()) != std::char_traits<char>::eof();) {
    if (c == '\n') {
      // Added even when s is already at the limit, so the result can be one byte longer than
      // maxAnswer.
      s.push_back('\n');
      return {std::move(s), errs::Error()};
    }
    if (s.size() < maxAnswer) {
      s.push_back(static_cast<char>(c));
    } else {
      overlong_ = true;
    }
  }
  // get() returns eof for a broken stream as well as for a finished one, so bad() has to tell them
  // apart before ended_ is set.
  if (in_.bad()) return {std::move(s), errs::Error::New("read standard input: input error")};
  ended_ = true;
  return {std::move(s), errs::EndOfStream()};
}

// End of input is not an error here: a last line without a line feed still counts as an answer,
// and callers consult r.ended() for the rest.
std::pair<std::string, errs::Error> readLine(answerReader& r) {
  auto [line, err] = r.readString();
  if (err && !err.Is(errs::EndOfStream())) return {std::string(), err};
  // An answer cut at the limit could still read as a valid choice.
  if (r.overlong()) return {std::string(), errs::Error()};
  return {std::string(text::TrimSpace(line)), errs::Error()};
}

std::pair<Selection, errs::Error> promptForCommandFile(const uiStrings& ui, std::istream& in, std::ostream& out) {
  answerReader r(in);
  out << ui.SelectPrompt << '\n'
      << "1. " << ui.BaseLabel << '\n'
      << "2. " << ui.RoverLabel << '\n'
      << "3. " << ui.CustomLabel << '\n';
  for (;;) {
    out << ui.InputPrompt << " (1-3): " << std::flush;
    auto [answer, err] = readLine(r);
    if (err) return {Selection{}, err};
    // Compared as text after trimming, so " 1 " matches but "01" and "+1" do not, unlike in the
    // custom list.
    if (answer == "1") return choosePreset(kBasePreset, modeBase);
    if (answer == "2") return choosePreset(kRoverPreset, modeRover);
    if (answer == "3") {
      auto [path, customErr] = promptCustomCommandFile(r, ui, out);
      if (customErr) return {Selection{}, customErr};
      return {Selection{std::move(path), modeCustom}, errs::Error()};
    }
    // With no attempt limit here, an input that has ended would make this
    // loop print prompts forever.
    if (answer.empty() && r.ended()) {
      out << '\n' << std::flush;
      return {Selection{}, errs::Error::New("no selection made: standard input closed")};
    }
    out << ui.InputPrompt << '\n';
  }
}

std::pair<std::string, errs::Error> resolvePredefinedCmd(const std::string& name) {
  // The order is the priority: the first path that qualifies wins, so a copy under conf hides one
  // under docs.
  const std::string candidates[] = {JoinPath("conf", name), CleanPath(name), JoinPath("docs", name)};
  std::vector<std::string> tried;
  for (const std::string& path : candidates) {
    if (std::find(tried.begin(), tried.end(), path) != tried.end()) continue;
    tried.push_back(path);
    if (StatPath(path) == PathKind::kOther) return {path, errs::Error()};
  }
  return {std::string(), errs::Error::New(text::Sprintf("未找到命令文件 %s，请确认它存在于 conf/、当前目录或 docs/ 下",
                                                        name.c_str()))};
}

std::pair<std::string, errs::Error> promptCustomCommandFile(answerReader& r, const uiStrings& ui, std::ostream& out) {
  const std::vector<std::string> files = gatherCmdFiles({"conf", ".", "docs"});
  if (files.empty()) {
    return {std::string(), errs::Error::New("未找到可用的cmd文件，请确认 conf/、当前目录或 docs/ 下存在 .cmd 文件")};
  }
  out << ui.CustomLabel << '\n';
  for (std::size_t i = 0; i < files.size(); ++i) out << (i + 1) << ". " << files[i] << '\n';
  // The attempt limit also ends the loop on closed input, where each read yields an empty answer
  // that parses as no number.
  for (int attempt = 0; attempt < kCustomAttempts; ++attempt) {
    out << ui.InputPrompt << ": " << std::flush;
    auto [answer, err] = readLine(r);
    if (err) return {std::string(), err};
    const auto n = parseDecimal(answer);
    // The lower bound keeps 0 from becoming index -1. With three files, "3" picks files[2], and
    // "0" and "4" are refused.
    if (n && *n >= 1 && static_cast<std::uint64_t>(*n) <= files.size()) {
      return {files[static_cast<std::size_t>(*n - 1)], errs::Error()};
    }
    out << "wrong selection\n" << std::flush;
  }
  return {std::string(), errs::Error::New("too many invalid selections")};
}

std::vector<std::string> gatherCmdFiles(const std::vector<std::string>& dirs) {
  std::vector<std::string> files;
  for (const std::string& dir : dirs) {
    auto [entries, err] = ReadDir(dir);
    // A directory that cannot be read is skipped, so one missing directory does not hide the files
    // of the others.
    if (err) continue;
    for (const DirEntry& e : entries) {
      if (e.isDir || e.name.size() < 4) continue;
      std::string suffix = e.name.substr(e.name.size() - 4);
      // Lowers ASCII letters in the copied suffix alone: "A.CMD" matches, and its path keeps the
      // case it has on disk.
      std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                     [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
      if (suffix != ".cmd") continue;
      std::string path = JoinPath(dir, e.name);
      // Keeps the first occurrence and its position, which sets the number shown in the menu.
      if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(std::move(path));
    }
  }
  return files;
}

}  // namespace orvello
