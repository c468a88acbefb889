/*
 * Reads credential lines into a map, checks passwords against it and writes such lines back as
 * text. Parse must accept the text before Check can find a name; Check then stretches the password
 * with the entry's own salt and count, and remembers a success in known_ for the next call.
 * HashLine makes a line in the form Parse reads, and WithLine puts it into a file's text without
 * parsing the rest.
 */
#include "internal/relay/userfile.h"

#include <cctype>

#include "internal/sha256/pbkdf2.h"

namespace relay {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::uint32_t kMaxIterations = 10'000'000;

std::string hex(std::span<const std::uint8_t> b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Upper-case digits and odd lengths are refused, while an empty string gives an empty result and
// true, so callers check the size themselves. "a5" becomes 10 << 4 | 5 = 165.
bool fromHex(std::string_view s, std::vector<std::uint8_t>& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Empty fields are kept, also at the end: "a::" gives three. Parse relies on this to count exactly
// five.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t colon = line.find(':', at);
    out.push_back(line.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
    if (colon == std::string_view::npos) return out;
    at = colon + 1;
  }
}

std::string_view nameOf(std::string_view line) { return line.substr(0, line.find(':')); }

// One cheap hash of salt then password, used as the remembered form in known_; it is kept in
// memory and isn't part of the line format.
sha256::Digest quick(std::span<const std::uint8_t> salt, std::string_view password) {
  sha256::Hasher h;
  h.Update(salt);
  h.Update(password);
  return h.Final();
}

}  // namespace

bool ValidUserName(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  for (const char ch : name) {
    // std::isalnum is undefined for negative values, which a plain char above 127 can be.
    const auto c = static_cast<unsigned char>(ch);
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-' && c != '@') return false;
  }
  return true;
}

std::pair<UserFile, errs::Error> UserFile::Parse(std::string_view text) {
  UserFile f;
  int number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Blank and comment lines count too, so the number in an error matches the line in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto bad = [&](const std::string& why) {
      return std::pair{UserFile(), errs::Error::New("line " + std::to_string(number) + ": " + why)};
    };
    const std::vector<std::string_view> f5 = fields(line);
    if (f5.size() != 5 || f5[1] != kScheme) return bad("not NAME:pbkdf2-sha256:ITERATIONS:SALT:HASH");
    if (!ValidUserName(f5[0])) return bad("malformed name (letters, digits and ._-@ only)");
    Entry e;
    std::uint64_t n = 0;
    for (const char c : f5[2]) {
      // Testing n before the multiplication keeps it at or below 100000009, so a long run of
      // digits can't overflow; the range test after the loop catches what the last digit added.
      if (c < '0' || c > '9' || n > kMaxIterations) return bad("malformed iteration count");
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (f5[2].empty() || n < 1 || n > kMaxIterations) return bad("iteration count out of range (1 to 10000000)");
    e.iterations = static_cast<std::uint32_t>(n);
    if (!fromHex(f5[3], e.salt) || e.salt.size() < 8) return bad("malformed salt (hex, at least 8 bytes)");
    if (!fromHex(f5[4], e.hash) || e.hash.size() != 32) return bad("malformed hash (64 hex digits)");
    // emplace doesn't overwrite, so a repeated name fails the whole parse instead of one line
    // silently winning.
    if (!f.entries_.emplace(std::string(f5[0]), std::move(e)).second)
      return bad("a second line for " + std::string(f5[0]));
  }
  return {std::move(f), {}};
}

bool UserFile::Check(std::string_view name, std::string_view password) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    // As much work as a wrong password, so a guess of names learns nothing.
    static const std::vector<std::uint8_t> kSalt(kSaltBytes, 0);
    std::vector<std::uint8_t> out(32);
    sha256::PBKDF2(password, kSalt, kHashIterations, out);
    return false;
  }
  const Entry& e = it->second;
  const sha256::Digest q = quick(e.salt, password);
  // A mismatch here isn't a refusal: it falls through to the full PBKDF2 comparison, and known_ is
  // written only after that succeeds.
  if (auto k = known_.find(name); k != known_.end() && sha256::EqualInConstantTime(k->second, q)) return true;
  std::vector<std::uint8_t> out(e.hash.size());
  sha256::PBKDF2(password, e.salt, e.iterations, out);
  if (!sha256::EqualInConstantTime(out, e.hash)) return false;
  known_[std::string(name)] = q;
  return true;
}

std::string HashLine(std::string_view name, std::string_view password, std::span<const std::uint8_t> salt,
                     std::uint32_t iterations) {
  std::vector<std::uint8_t> out(32);
  sha256::PBKDF2(password, salt, iterations, out);
  return std::string(name) + ":" + std::string(kScheme) + ":" + std::to_string(iterations) + ":" + hex(salt) + ":" +
         hex(out);
}

// The first line for the name is replaced in place and later ones for it are dropped, so one
// remains. Commented-out lines don't match. Each line is written with a newline, so a last line
// that lacked one gains it and an appended line can't run into it.
std::string WithLine(std::string_view text, std::string_view name, std::string_view line) {
  std::string out;
  bool replaced = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    const bool lastHasEnd = end != std::string_view::npos;
    if (!lastHasEnd) end = text.size();
    const std::string_view l = text.substr(at, end - at);
    at = end + 1;
    if (!l.empty() && l.front() != '#' && nameOf(l) == name) {
      if (!replaced) out += std::string(line) + "\n";
      replaced = true;
      continue;
    }
    out += std::string(l) + "\n";
  }
  if (!replaced) out += std::string(line) + "\n";
  return out;
}

}  // namespace relay
