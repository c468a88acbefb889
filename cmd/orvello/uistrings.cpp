/*
 * Picks one language file among conf/app*.ini and reads the interface texts from its [ui] section.
 * loadUIStrings lists the candidates, detectLanguage chooses one from the environment, and
 * parseUIStrings feeds it through a stream buffer to parseUIStream, where uiSectionReader collects
 * values line by line. The collected values are laid over the defaults only after the input has
 * ended without a line-reading error. On failure the caller gets the unchanged defaults along with
 * the error.
 */
#include "cmd/orvello/uistrings.h"

#include <array>
#include <optional>
#include <streambuf>
#include <string_view>

#include "internal/fsys/file.h"
#include "internal/fsys/path.h"
#include "internal/text/lines.h"
#include "internal/text/unicode.h"

namespace orvello {
namespace {

// Only ASCII letters change; other bytes pass through unchanged.
std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "app*.ini", case-sensitive; "*" may be empty.
bool isAppIni(std::string_view name) {
  constexpr std::string_view prefix = "app", suffix = ".ini";
  // The length test comes first: for the name "app" the suffix position would wrap below zero.
  // "app.ini" has exactly the minimum of 7.
  return name.size() >= prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

// Serves an open file to an istream and keeps the first read error, which the
// stream itself would only report as an end of input.
class fileStreamBuf : public std::streambuf {
 public:
  explicit fileStreamBuf(fsys::InputFile& f) : file_(f) {}
  const errs::Error& error() const { return err_; }

 protected:
  int_type underflow() override {
    if (err_) return traits_type::eof();
    auto [n, err] = file_.Read(buf_.data(), buf_.size());
    if (err) err_ = err;
    // Bytes that came with an error are still served; the check above ends the input at the next
    // refill.
    if (n == 0) return traits_type::eof();
    setg(buf_.data(), buf_.data(), buf_.data() + n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  fsys::InputFile& file_;
  errs::Error err_;
  std::array<char, 4096> buf_{};
};

class uiSectionReader {
 public:
  // Applies one line of the file.
  void line(std::string_view raw) {
    std::string_view s = text::TrimSpace(raw);
    if (s.empty() || s[0] == '#' || s[0] == ';') return;
    if (s.front() == '[' && s.back() == ']') {
      // "[UI]" matches, "[ ui ]" does not, as blanks inside the brackets stay. Any other header
      // switches collecting off again.
      inUI_ = lowerASCII(s) == "[ui]";
      return;
    }
    if (!inUI_) return;
    const std::size_t eq = s.find('=');
    if (eq == std::string_view::npos) return;
    const std::string key = lowerASCII(text::TrimSpace(s.substr(0, eq)));
    static constexpr std::array<std::string_view, 5> keys = {"res1", "res2", "res3", "res4", "res5"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // A later duplicate wins. "res1=" stores an empty text, which replaces the default, unlike a
      // missing key. The split is at the first '=', so "res1 = a=b" gives "a=b".
      if (key == keys[i]) values_[i] = std::string(text::TrimSpace(s.substr(eq + 1)));
    }
  }

  uiStrings apply(uiStrings ui) const {
    // Same order as keys above: res1 fills SelectPrompt and res5 fills CustomLabel.
    std::string* fields[] = {&ui.SelectPrompt, &ui.BaseLabel, &ui.RoverLabel, &ui.InputPrompt, &ui.CustomLabel};
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (values_[i]) *fields[i] = *values_[i];
    }
    return ui;
  }

 private:
  bool inUI_ = false;
  std::array<std::optional<std::string>, 5> values_;
};

}  // namespace

std::pair<uiStrings, errs::Error> parseUIStream(std::istream& in, const uiStrings& defaults) {
  uiSectionReader reader;
  text::LineReader lines([&in](char* buf, std::size_t n, errs::Error& err) -> std::size_t {
    in.read(buf, static_cast<std::streamsize>(n));
    if (in.bad()) err = errs::Error::New("read error");
    return static_cast<std::size_t>(in.gcount());
  });
  std::string_view line;
  while (lines.Next(line)) reader.line(line);
  if (lines.Err()) return {defaults, lines.Err()};
  return {reader.apply(defaults), errs::Error()};
}

std::pair<uiStrings, errs::Error> parseUIStrings(const std::string& path, const uiStrings& defaults) {
  auto [file, err] = fsys::InputFile::Open(path);
  if (err) return {defaults, err};
  fileStreamBuf sb(*file);
  std::istream in(&sb);
  auto result = parseUIStream(in, defaults);
  // The stream takes a read error for the end of the file, so the result may come from only part
  // of it and is dropped here.
  if (sb.error()) return {defaults, sb.error()};
  return result;
}

std::string detectLanguage(const std::vector<std::string>& files, const envLookup& getenv) {
  if (files.empty()) return "";
  const envLookup& env = getenv ? getenv : envLookup(proc::processEnv);
  std::string lang = lowerASCII(env("APP_LANG"));
  if (lang.empty()) {
    // LANG=zh_CN.UTF-8 gives cn; a value without "zh" gives en.
    lang = lowerASCII(env("LANG")).find("zh") != std::string::npos ? "cn" : "en";
  }
  for (const std::string& f : files) {
    const std::string base = fsys::BaseName(f);
    const std::string_view name = std::string_view(base).substr(0, base.size() - fsys::Extension(base).size());
    const std::size_t sep = name.find('_');
    // Splits at the first underscore: app_cn.ini yields cn, while app_zh_cn.ini yields zh_cn. lang
    // is in lower case, so the file name's part must be too.
    if (sep != std::string_view::npos && name.substr(sep + 1) == lang) return f;
  }
  return files.front();
}

std::pair<uiStrings, errs::Error> loadUIStrings(const envLookup& getenv) {
  const uiStrings defaults;
  // An unreadable or missing conf counts as holding no files, and what could
  // be listed before a failure still counts.
  std::vector<std::string> files;
  for (const fsys::DirEntry& e : fsys::ReadDir("conf").first) {
    if (isAppIni(e.name)) files.push_back(fsys::JoinPath("conf", e.name));
  }
  if (files.empty()) return {defaults, errs::Error::New("no app*.ini files found under conf/")};
  return parseUIStrings(detectLanguage(files, getenv), defaults);
}

}  // namespace orvello
