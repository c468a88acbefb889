#include "internal/rtcm/crc24q_slices.h"

#include <array>
#include <cstddef>

#include "internal/rtcm/crc24q.h"

// An architecture's instructions, not a platform's: every x86 compiler we
// build with (g++, clang++, MinGW-w64) has these intrinsics.
#if defined(__x86_64__) || defined(__i386__)
#define ORVELLO_CLMUL 1
#include <immintrin.h>
#endif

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

// The register after sixteen bytes, given as four big-endian words, the
// first already combined with the register before them.
inline std::uint32_t block(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return kTables[15][a >> 24] ^ kTables[14][(a >> 16) & 0xFF] ^ kTables[13][(a >> 8) & 0xFF] ^ kTables[12][a & 0xFF] ^
         kTables[11][b >> 24] ^ kTables[10][(b >> 16) & 0xFF] ^ kTables[9][(b >> 8) & 0xFF] ^ kTables[8][b & 0xFF] ^
         kTables[7][c >> 24] ^ kTables[6][(c >> 16) & 0xFF] ^ kTables[5][(c >> 8) & 0xFF] ^ kTables[4][c & 0xFF] ^
         kTables[3][d >> 24] ^ kTables[2][(d >> 16) & 0xFF] ^ kTables[1][(d >> 8) & 0xFF] ^ kTables[0][d & 0xFF];
}

std::uint32_t tail(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  for (; n >= 4; n -= 4, p += 4) {
    const std::uint32_t a = crc ^ be32(p);
    crc = kTables[3][a >> 24] ^ kTables[2][(a >> 16) & 0xFF] ^ kTables[1][(a >> 8) & 0xFF] ^ kTables[0][a & 0xFF];
  }
  for (; n > 0; --n, ++p) crc = (crc << 8) ^ kTables[0][(crc >> 24) ^ *p];
  return crc;
}

#ifdef ORVELLO_CLMUL
// x^n modulo the 32-bit form of the polynomial (x^32 + kPoly): multiplying
// by it moves a block n bits on, reduced to fit.
constexpr std::uint64_t xPower(unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= (std::uint64_t{1} << 32) | kPoly;
  }
  return r;
}

// A 128-bit block is the polynomial of its bits, the first byte's highest.
// Folding it n bits on: its upper half times x^(n+64), its lower half times
// x^n, each product under 96 bits, congruent to the block times x^n.
__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00));
}

// Sixteen bytes as that polynomial: the first byte in the top lane's top.
__attribute__((target("pclmul,ssse3"))) inline __m128i load(const std::uint8_t* at) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), swap);
}

__attribute__((target("pclmul,ssse3"))) std::uint32_t carryless(const std::uint8_t* p, std::size_t n) {
  if (n < 16) return tail(0, p, n) >> 8;
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(xPower(192)), static_cast<long long>(xPower(128)));
  // The data so far stays congruent (modulo the polynomial) to `acc`: so the
  // CRC of acc's sixteen bytes is the CRC of the data it stands for.
  __m128i acc = load(p);
  p += 16;
  n -= 16;
  if (n >= 48) {
    // Four streams 64 bytes apart, folded 512 bits on at each step, then
    // into one.
    const __m128i by512 = _mm_set_epi64x(static_cast<long long>(xPower(576)), static_cast<long long>(xPower(512)));
    __m128i s1 = load(p), s2 = load(p + 16), s3 = load(p + 32);
    p += 48;
    n -= 48;
    for (; n >= 64; n -= 64, p += 64) {
      acc = _mm_xor_si128(fold(acc, by512), load(p));
      s1 = _mm_xor_si128(fold(s1, by512), load(p + 16));
      s2 = _mm_xor_si128(fold(s2, by512), load(p + 32));
      s3 = _mm_xor_si128(fold(s3, by512), load(p + 48));
    }
    acc = _mm_xor_si128(fold(acc, by128), s1);
    acc = _mm_xor_si128(fold(acc, by128), s2);
    acc = _mm_xor_si128(fold(acc, by128), s3);
  }
  for (; n >= 16; n -= 16, p += 16) acc = _mm_xor_si128(fold(acc, by128), load(p));
  alignas(16) std::uint64_t halves[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(halves), acc);
  const std::uint64_t hi = halves[1], lo = halves[0];
  const std::uint32_t crc = block(static_cast<std::uint32_t>(hi >> 32), static_cast<std::uint32_t>(hi),
                                  static_cast<std::uint32_t>(lo >> 32), static_cast<std::uint32_t>(lo));
  return tail(crc, p, n) >> 8;
}
#endif

}  // namespace

std::uint32_t crc24qBySlices(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  std::uint32_t crc = 0;
  for (; n >= kSlices; n -= kSlices, p += kSlices) crc = block(crc ^ be32(p), be32(p + 4), be32(p + 8), be32(p + 12));
  return tail(crc, p, n) >> 8;
}

bool HasCarrylessCRC() {
#ifdef ORVELLO_CLMUL
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return has;
#else
  return false;
#endif
}

std::uint32_t crc24qByCarryless(std::span<const std::uint8_t> data) {
#ifdef ORVELLO_CLMUL
  return carryless(data.data(), data.size());
#else
  return crc24qBySlices(data);
#endif
}

std::uint32_t crc24qFast(std::span<const std::uint8_t> data) {
  return HasCarrylessCRC() ? crc24qByCarryless(data) : crc24qBySlices(data);
}

}  // namespace rtcm
