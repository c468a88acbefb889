// CRC-24Q as used by RTCM 3 framing.
#pragma once

#include <cstdint>
#include <span>

namespace rtcm {

inline constexpr std::uint32_t crc24qPoly = 0x1864CFB;

// Polynomial 0x1864CFB, initial 0, no reflection, no final inversion; low 24 bits.
std::uint32_t crc24q(std::span<const std::uint8_t> data);

// The same CRC a byte at a time from a 256-entry table: several times faster
// where checking frames is most of the work (reading recordings).
std::uint32_t crc24qByTable(std::span<const std::uint8_t> data);

}  // namespace rtcm
