// Test support: command files as Windows tools save them. The fixtures come
// from this encoder of their own, a second opinion on the product's
// conversion.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// The UTF-16 bytes of units, code unit by code unit, in either byte order.
inline std::string UTF16(std::u16string_view units, bool little) {
  std::string out;
  for (char16_t u : units) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

}  // namespace testsupport
