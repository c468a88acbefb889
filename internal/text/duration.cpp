#include "internal/text/duration.h"

#include <cstdint>

namespace text {
namespace {

// Writes the fraction v / 10^prec backwards ending at *end, without trailing
// zeros and without the point when the fraction is zero; returns v / 10^prec.
std::uint64_t putFrac(char*& end, std::uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--end = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--end = '.';
  return v;
}

void putInt(char*& end, std::uint64_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  // The longest form, "-2562047h47m16.854775808s", is 25 bytes.
  char buf[32];
  char* const stop = buf + sizeof buf;
  char* w = stop;

  const std::int64_t count = d.count();
  const bool neg = count < 0;
  // Unsigned negation keeps the most negative value's magnitude intact.
  std::uint64_t u = static_cast<std::uint64_t>(count);
  if (neg) u = ~u + 1;

  if (u < kSecond) {
    *--w = 's';
    int prec;
    if (u == 0) {
      return "0s";
    } else if (u < kMicro) {
      prec = 0;
      *--w = 'n';
    } else if (u < kMilli) {
      prec = 3;
      *--w = '\xB5';  // U+00B5 MICRO SIGN in UTF-8
      *--w = '\xC2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    u = putFrac(w, u, prec);
    putInt(w, u);
  } else {
    *--w = 's';
    u = putFrac(w, u, 9);
    putInt(w, u % 60);  // whole seconds
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      putInt(w, u % 60);
      u /= 60;
      // Days vary in length, so hours are the largest unit.
      if (u > 0) {
        *--w = 'h';
        putInt(w, u);
      }
    }
  }
  if (neg) *--w = '-';
  return std::string(w, stop);
}

}  // namespace text
