// CRC-24Q sixteen bytes at a step, for readers whose work is mostly checking
// frames (orvtool's scan over recordings): by table slices everywhere, and
// by carry-less multiplication where the processor has it. The same CRC as
// crc24q.h: any of the routines gives the same value for the same bytes.
#pragma once

#include <cstdint>
#include <span>

namespace rtcm {

// Slice-by-16 over sixteen 256-entry tables (16 KiB, within the first-level
// cache): sixteen independent lookups per sixteen bytes instead of a chain.
std::uint32_t crc24qBySlices(std::span<const std::uint8_t> data);

// Whether this processor multiplies without carries (x86's PCLMULQDQ).
bool HasCarrylessCRC();
// Sixteen bytes folded per multiplication, four streams at a time; only
// where HasCarrylessCRC().
std::uint32_t crc24qByCarryless(std::span<const std::uint8_t> data);
// The faster of the two this processor runs.
std::uint32_t crc24qFast(std::span<const std::uint8_t> data);

}  // namespace rtcm
