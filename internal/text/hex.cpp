/*
 * Writes bytes as hex pairs through a digit table, high half first.
 */
#include "internal/text/hex.h"

namespace text {

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    // No blank before the first pair.
    if (!s.empty()) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 0x0F];
  }
  return s;
}

}  // namespace text
