// The caster's credential files (-users for rovers, -sources for servers
// that upload): salted, stretched hashes, never a password. One line per
// name:
//
//   NAME:pbkdf2-sha256:ITERATIONS:SALT:HASH
//
// SALT (16 bytes, random per line) and HASH (32 bytes, PBKDF2-HMAC-SHA256 of
// the password) in lower-case hex. Blank lines and lines starting with #
// are kept as they are. A rover's NAME is its user name; a source's is the
// mountpoint it uploads to (revision 1 sends no user name).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/sha256/sha256.h"

namespace relay {

inline constexpr std::uint32_t kHashIterations = 20000;
inline constexpr std::size_t kSaltBytes = 16;

// Letters, digits and "._-@", at most 100: what goes in a user name and in
// a line of the file without quoting.
bool ValidUserName(std::string_view name);

class UserFile {
 public:
  // Reads a file's text; an error names the line that is not of the form.
  static std::pair<UserFile, errs::Error> Parse(std::string_view text);

  // Whether `password` is NAME's. A name not in the file costs the same
  // time as a wrong password, and the hashes are compared in constant time.
  // A password once found right is remembered as its SHA-256 with the salt,
  // so that a rover that reconnects does not cost the stretching again.
  bool Check(std::string_view name, std::string_view password) const;

  std::size_t Size() const { return entries_.size(); }
  bool Has(std::string_view name) const { return entries_.contains(name); }

 private:
  struct Entry {
    std::uint32_t iterations = 0;
    std::vector<std::uint8_t> salt, hash;
  };
  std::map<std::string, Entry, std::less<>> entries_;
  mutable std::map<std::string, sha256::Digest, std::less<>> known_;
};

// The line for NAME with this password and salt.
std::string HashLine(std::string_view name, std::string_view password, std::span<const std::uint8_t> salt,
                     std::uint32_t iterations = kHashIterations);

// `text` (a file's content) with NAME's line replaced by `line`, or `line`
// added at the end; every other line kept as it was.
std::string WithLine(std::string_view text, std::string_view name, std::string_view line);

}  // namespace relay
