#include "internal/rtcm/crc24q.h"

namespace rtcm {

std::uint32_t crc24q(std::span<const std::uint8_t> data) {
  // The 24-bit register sits in the top of a 32-bit word, so the bit that
  // decides each reduction is the sign bit and the shifted-out bit 24 falls
  // off by itself: every step is shift, arithmetic-shift mask, and, xor, with
  // no branch and no masking back to 24 bits.
  constexpr std::uint32_t poly = (crc24qPoly & 0xFFFFFF) << 8;
  std::uint32_t crc = 0;
  for (std::uint8_t b : data) {
    crc ^= static_cast<std::uint32_t>(b) << 24;
    for (int i = 0; i < 8; ++i) {
      std::uint32_t mask = static_cast<std::uint32_t>(static_cast<std::int32_t>(crc) >> 31);
      crc = (crc << 1) ^ (mask & poly);
    }
  }
  return crc >> 8;
}

}  // namespace rtcm
