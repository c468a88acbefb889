/*
 * Writes each byte as two upper-case hex digits, high nibble first; empty input gives an empty
 * string.
 */
#include "cmd/orvtool/framing.h"

namespace orvtool {

std::string hexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 0x0F];
  }
  return s;
}

}  // namespace orvtool
