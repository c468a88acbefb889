// CRC-24Q eight bytes at a step, for readers whose work is mostly checking
// frames (orvtool's scan over recordings). The same CRC as crc24q.h: any of
// the routines gives the same value for the same bytes.
#pragma once

#include <cstdint>
#include <span>

namespace rtcm {

// Slice-by-8 over eight 256-entry tables (8 KiB): eight independent lookups
// per eight bytes instead of a chain of eight.
std::uint32_t crc24qBySlices(std::span<const std::uint8_t> data);

}  // namespace rtcm
