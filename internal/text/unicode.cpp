/*
 * Decodes, encodes and classifies Unicode characters held as UTF-8. DecodeRune is the strict core:
 * DecodeLastRune, TrimSpace and ValidUTF8Length all rest on it and on its rule that a bad sequence
 * consumes exactly one byte. That rule keeps their loops moving through damaged text. AppendRune
 * is the reverse direction, and IsPrint looks a value up in the included range table.
 */
#include "internal/text/unicode.h"

#include <algorithm>
#include <cstdint>

namespace text {

namespace {

// One inclusive range of kPrintRanges; defined before the include because the table needs it.
struct PrintRange {
  char32_t lo;
  char32_t hi;
};

#include "internal/text/isprint_table.inc"

constexpr char32_t kMaxRune = 0x10FFFF;
constexpr char32_t kSurrogateMin = 0xD800;
constexpr char32_t kSurrogateMax = 0xDFFF;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether b can start an encoding; continuation bytes cannot.
bool IsRuneStart(unsigned char b) { return !IsContinuation(b); }

}  // namespace

Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};

  // The allowed range of the second byte depends on the first: narrowing it
  // is what rejects overlong forms, surrogates and values above U+10FFFF.
  std::size_t size = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t value = 0;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  // A truncated sequence costs one byte, not the whole rest, so the caller tries again at the next
  // byte.
  if (s.size() < size) return {kRuneError, 1};
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return {kRuneError, 1};
  // Each continuation byte adds six bits: E4 B8 80 goes from 0x4 to 0x138 to 0x4E00.
  value = (value << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(b)) return {kRuneError, 1};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, size};
}

Rune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return {last, 1};

  // Walk back at most four bytes to a possible start, then insist that the
  // rune decoded from there ends exactly at the end of s.
  const std::size_t end = s.size();
  const std::size_t lim = end >= 4 ? end - 4 : 0;
  std::size_t start = end - 1;
  while (start > lim && !IsRuneStart(static_cast<unsigned char>(s[start]))) --start;
  Rune r = DecodeRune(s.substr(start));
  // Rejects a tail that the decoded rune does not fill. For 61 C3 83 83 the walk stops at C3,
  // whose rune is two bytes long and ends at 3 rather than 4, so the last byte is invalid by
  // itself.
  if (start + r.size != end) return {kRuneError, 1};
  return r;
}

bool IsSpace(char32_t r) {
  if (r <= 0xFF) {
    switch (r) {
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
      case ' ':
      case 0x85:
      case 0xA0:
        return true;
      default:
        return false;
    }
  }
  if (r >= 0x2000 && r <= 0x200A) return true;
  switch (r) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    // An invalid byte decodes as U+FFFD, which is not space: trimming stops.
    if (!IsSpace(r.value)) break;
    // The size is at least 1 here because s is not empty, so the loop ends.
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    Rune r = DecodeLastRune(s);
    if (!IsSpace(r.value)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

std::size_t ValidUTF8Length(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    // Only the size tells a bad byte from a real U+FFFD, which also counts 3 but is consumed
    // whole.
    n += (r.value == kRuneError && r.size == 1) ? 3 : r.size;
    s.remove_prefix(r.size);
  }
  return n;
}

void AppendRune(std::string& out, char32_t r) {
  // Replaced before the length is chosen, so surrogates and values that are too large come out as
  // the three bytes EF BF BD.
  if (r > kMaxRune || (r >= kSurrogateMin && r <= kSurrogateMax)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsPrint(char32_t r) {
  if (r == ' ') return true;
  // The binary search needs the ranges in ascending order without overlap.
  const auto* end = std::end(kPrintRanges);
  // First range whose upper end is not below r.
  const auto* it = std::lower_bound(std::begin(kPrintRanges), end, r,
                                    [](const PrintRange& range, char32_t v) { return range.hi < v; });
  // The range found may begin above r, which means r lies in a gap; at the end of the table, no
  // range reaches r.
  return it != end && it->lo <= r;
}

}  // namespace text
