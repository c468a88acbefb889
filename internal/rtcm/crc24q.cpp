#include "internal/rtcm/crc24q.h"

#include <array>

namespace rtcm {
namespace {

// The register is 24 bits; the shifts happen on the top of a 32-bit word so
// bit 24 falls off by itself.
constexpr std::uint32_t kPoly = (crc24qPoly & 0xFFFFFF) << 8;

// One byte's eight shift-and-reduce steps are linear in the eight bits that
// enter the top of the register, so each of those bits contributes a fixed
// pattern: the result of running the steps on that bit alone. Reducing the
// bits independently instead of one after the other takes the eight steps
// off a single dependency chain; it is still bit by bit and needs no table.
constexpr std::array<std::uint32_t, 8> bitContributions() {
  std::array<std::uint32_t, 8> k{};
  for (int bit = 0; bit < 8; ++bit) {
    std::uint32_t r = std::uint32_t{1} << (24 + bit);
    for (int step = 0; step < 8; ++step) r = (r & 0x80000000u) ? (r << 1) ^ kPoly : r << 1;
    k[static_cast<std::size_t>(bit)] = r;
  }
  return k;
}

constexpr auto kBits = bitContributions();

// Spelled out once, plainly, to check the fast form against at compile time.
constexpr std::uint32_t reference(const char* s, std::size_t n) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])) << 16;
    for (int j = 0; j < 8; ++j) {
      crc <<= 1;
      if (crc & 0x1000000u) crc ^= crc24qPoly;
    }
  }
  return crc & 0xFFFFFF;
}
static_assert(reference("123456789", 9) == 0xCDE703);

inline std::uint32_t mask(std::uint32_t t, int bit) { return 0u - ((t >> bit) & 1u); }

constexpr std::array<std::uint32_t, 256> byteTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t r = b << 16;
    for (int step = 0; step < 8; ++step) {
      r <<= 1;
      if (r & 0x1000000u) r ^= crc24qPoly;
    }
    t[b] = r & 0xFFFFFF;
  }
  return t;
}

constexpr auto kTable = byteTable();

}  // namespace

std::uint32_t crc24q(std::span<const std::uint8_t> data) {
  std::uint32_t crc = 0;
  for (std::uint8_t b : data) {
    const std::uint32_t t = (crc >> 24) ^ b;
    crc = (crc << 8) ^ (mask(t, 0) & kBits[0]) ^ (mask(t, 1) & kBits[1]) ^ (mask(t, 2) & kBits[2]) ^
          (mask(t, 3) & kBits[3]) ^ (mask(t, 4) & kBits[4]) ^ (mask(t, 5) & kBits[5]) ^ (mask(t, 6) & kBits[6]) ^
          (mask(t, 7) & kBits[7]);
  }
  return crc >> 8;
}

std::uint32_t crc24qByTable(std::span<const std::uint8_t> data) {
  std::uint32_t crc = 0;
  for (std::uint8_t b : data) crc = ((crc << 8) & 0xFFFFFF) ^ kTable[((crc >> 16) ^ b) & 0xFF];
  return crc;
}

}  // namespace rtcm
