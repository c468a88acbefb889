#include "internal/rtcm/crc24q.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/rtcm/crc24q_slices.h"

namespace rtcm {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CRC24Q, KnownValues) {
  const std::string check = "123456789";
  Bytes frame1005 = {0xD3, 0x00, 0x13, 0x3E, 0xD0};
  frame1005.resize(5 + 17, 0x00);
  const struct {
    const char* name;
    Bytes data;
    std::uint32_t want;
  } cases[] = {
      {"check string", Bytes(check.begin(), check.end()), 0xCDE703},
      {"empty", {}, 0},
      {"zeros stay zero", Bytes(64, 0x00), 0},
      // x^24 itself: one reduction by the polynomial, bit 24 dropped.
      {"single 01", {0x01}, 0x864CFB},
      {"station frame", frame1005, 0xF24BF4},
  };
  for (const auto& c : cases) EXPECT_EQ(crc24q(c.data), c.want) << c.name;
}

// With no reflection and no final inversion, data followed by its own CRC
// (most significant byte first) leaves a zero remainder.
TEST(CRC24Q, DataFollowedByItsCRCGivesZero) {
  std::uint32_t seed = 12345;
  for (std::size_t n : {1u, 2u, 3u, 17u, 255u, 1026u}) {
    Bytes data(n);
    for (auto& b : data) {
      seed = seed * 1103515245 + 12345;
      b = static_cast<std::uint8_t>(seed >> 23);
    }
    std::uint32_t crc = crc24q(data);
    EXPECT_LE(crc, 0xFFFFFFu) << n;
    data.push_back(static_cast<std::uint8_t>(crc >> 16));
    data.push_back(static_cast<std::uint8_t>(crc >> 8));
    data.push_back(static_cast<std::uint8_t>(crc));
    EXPECT_EQ(crc24q(data), 0u) << n;
  }
}

// The register update taken literally: XOR the byte in at bit 16, then eight
// times shift and reduce whenever bit 24 comes up.
std::uint32_t literal(const Bytes& data) {
  std::uint32_t crc = 0;
  for (std::uint8_t b : data) {
    crc ^= static_cast<std::uint32_t>(b) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= crc24qPoly;
    }
  }
  return crc & 0xFFFFFF;
}

// Every routine: orvello's bitwise one, the byte table, and the slices and
// carry-less multiplication that recordings use.
TEST(CRC24Q, AgreesWithTheRegisterDefinition) {
  // Without the instruction the carry-less routine is the slices again.
  const bool carryless = HasCarrylessCRC();
  if (!carryless) std::fprintf(stderr, "no carry-less multiplication here: its routine is not checked\n");
  Bytes data;
  std::uint32_t seed = 99;
  for (std::size_t n = 0; n <= 1026; ++n) {
    EXPECT_EQ(crc24q(data), literal(data)) << n;
    EXPECT_EQ(crc24qByTable(data), literal(data)) << n;
    EXPECT_EQ(crc24qBySlices(data), literal(data)) << n;
    if (carryless) {
      EXPECT_EQ(crc24qByCarryless(data), literal(data)) << n;
    }
    EXPECT_EQ(crc24qFast(data), literal(data)) << n;
    seed = seed * 1103515245 + 12345;
    data.push_back(static_cast<std::uint8_t>(seed >> 23));
  }
  // Every single byte: each of the table's entries.
  for (int b = 0; b < 256; ++b) {
    const Bytes one{static_cast<std::uint8_t>(b)};
    EXPECT_EQ(crc24q(one), literal(one)) << b;
    EXPECT_EQ(crc24qByTable(one), literal(one)) << b;
    EXPECT_EQ(crc24qBySlices(one), literal(one)) << b;
    EXPECT_EQ(crc24qFast(one), literal(one)) << b;
  }
  // Every byte value in every place of a block the multiplication folds.
  if (carryless) {
    for (std::size_t at = 0; at < 80; ++at) {
      for (int b = 1; b < 256; ++b) {
        Bytes block(80, 0x5A);
        block[at] = static_cast<std::uint8_t>(b);
        EXPECT_EQ(crc24qByCarryless(block), literal(block)) << at << ": " << b;
      }
    }
  }
  // Random lengths at random places: the slices and the multiplication read
  // sixteen bytes at a time wherever the data begins.
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245 + 12345;
    const std::size_t at = seed >> 16 & 15;
    seed = seed * 1103515245 + 12345;
    const std::size_t n = (seed >> 12) % (data.size() - at);
    const std::span<const std::uint8_t> part = std::span(data).subspan(at, n);
    EXPECT_EQ(crc24qBySlices(part), crc24q(part)) << at << "+" << n;
    if (carryless) {
      EXPECT_EQ(crc24qByCarryless(part), crc24q(part)) << at << "+" << n;
    }
  }
}

}  // namespace
}  // namespace rtcm
