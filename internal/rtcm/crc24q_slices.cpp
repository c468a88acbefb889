#include "internal/rtcm/crc24q_slices.h"

#include <array>
#include <cstddef>

#include "internal/rtcm/crc24q.h"

namespace rtcm {
namespace {

// The 24-bit register kept in the top of a 32-bit word, so a byte enters at
// bit 24 and the tables are those of a 32-bit CRC of the shifted polynomial.
constexpr std::uint32_t kPoly = (crc24qPoly & 0xFFFFFF) << 8;

using Table = std::array<std::uint32_t, 256>;

constexpr std::size_t kSlices = 16;

// tables[k][b]: the register after byte b followed by k zero bytes.
constexpr std::array<Table, kSlices> makeTables() {
  std::array<Table, kSlices> t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t r = b << 24;
    for (int step = 0; step < 8; ++step) r = (r & 0x80000000u) ? (r << 1) ^ kPoly : r << 1;
    t[0][b] = r;
  }
  for (std::size_t k = 1; k < kSlices; ++k) {
    for (std::size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
  }
  return t;
}

constexpr std::array<Table, kSlices> kTables = makeTables();

constexpr std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

std::uint32_t crc24qBySlices(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  std::uint32_t crc = 0;
  for (; n >= kSlices; n -= kSlices, p += kSlices) {
    const std::uint32_t a = crc ^ be32(p), b = be32(p + 4), c = be32(p + 8), d = be32(p + 12);
    crc = kTables[15][a >> 24] ^ kTables[14][(a >> 16) & 0xFF] ^ kTables[13][(a >> 8) & 0xFF] ^ kTables[12][a & 0xFF] ^
          kTables[11][b >> 24] ^ kTables[10][(b >> 16) & 0xFF] ^ kTables[9][(b >> 8) & 0xFF] ^ kTables[8][b & 0xFF] ^
          kTables[7][c >> 24] ^ kTables[6][(c >> 16) & 0xFF] ^ kTables[5][(c >> 8) & 0xFF] ^ kTables[4][c & 0xFF] ^
          kTables[3][d >> 24] ^ kTables[2][(d >> 16) & 0xFF] ^ kTables[1][(d >> 8) & 0xFF] ^ kTables[0][d & 0xFF];
  }
  for (; n > 0; --n, ++p) crc = (crc << 8) ^ kTables[0][(crc >> 24) ^ *p];
  return crc >> 8;
}

}  // namespace rtcm
