#include "internal/rtcm/crc24q.h"

namespace rtcm {

std::uint32_t crc24q(std::span<const std::uint8_t> data) {
  // The 24-bit register sits in the top of a 32-bit word: the bit that decides
  // each reduction is the sign bit, an arithmetic shift turns it into a mask,
  // and bit 24 falls off on its own, so no step branches or re-masks.
  constexpr std::uint32_t poly = (crc24qPoly & 0xFFFFFF) << 8;
  // Two one-bit steps per round. The polynomial has x^23 set and x^22 clear,
  // so the second step's deciding bit is bit 31 XOR bit 30 of the register
  // before the first step, which is the sign of the register plus 2^30. Both
  // masks come straight from the register and the two steps overlap instead
  // of waiting on each other.
  static_assert((poly >> 30) == 0b10);
  std::uint32_t crc = 0;
  for (std::uint8_t b : data) {
    crc ^= static_cast<std::uint32_t>(b) << 24;
    for (int i = 0; i < 4; ++i) {
      auto first = static_cast<std::uint32_t>(static_cast<std::int32_t>(crc) >> 31);
      auto second = static_cast<std::uint32_t>(static_cast<std::int32_t>(crc + 0x40000000u) >> 31);
      crc = (crc << 2) ^ (first & (poly << 1)) ^ (second & poly);
    }
  }
  return crc >> 8;
}

}  // namespace rtcm
