// UTF-8 and white-space helpers with the semantics operators' files expect:
// Unicode white space, invalid bytes tolerated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

constexpr char32_t kRuneError = 0xFFFD;

// Decodes the first rune of s. Returns the rune and its length in bytes; an
// invalid or truncated sequence gives (kRuneError, 1); empty s gives (kRuneError, 0).
struct Rune {
  char32_t value;
  std::size_t size;
};
Rune DecodeRune(std::string_view s);
// Decodes the last rune of s, as DecodeRune does from the other end.
Rune DecodeLastRune(std::string_view s);

// Unicode White_Space property (the Latin-1 and higher ranges included).
bool IsSpace(char32_t r);

// Removes leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// Length in bytes of s after every invalid byte is replaced by U+FFFD (3 bytes).
std::size_t ValidUTF8Length(std::string_view s);

// Appends the UTF-8 form of r (U+FFFD for values that are not scalar values).
void AppendRune(std::string& out, char32_t r);

// Unicode printable in the sense of a graphic character or a plain space.
bool IsPrint(char32_t r);

}  // namespace text
