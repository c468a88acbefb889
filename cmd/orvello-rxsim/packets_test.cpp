/*
 * Compares built packets and frames with literal bytes and the CRC with fixed values, then reads
 * the number and length fields back out of generated payloads and frames.
 */
#include "cmd/orvello-rxsim/packets.h"

#include "internal/rtcm/crc24q.h"

#include <string>

#include <gtest/gtest.h>

namespace rxsim {
namespace {

TEST(AlsPacket, KnownPackets) {
  EXPECT_EQ(AlsReply(true, 0x06, 0x01), (Bytes{0xF1, 0xD9, 0x05, 0x01, 0x02, 0x00, 0x06, 0x01, 0x0F, 0x38}));
  EXPECT_EQ(AlsPacket(0x0A, 0x04, {}), (Bytes{0xF1, 0xD9, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34}));
  Bytes nak = AlsReply(false, 0x06, 0x01);
  // Leaves the two checksum bytes out of the comparison.
  EXPECT_EQ(Bytes(nak.begin(), nak.begin() + 8), (Bytes{0xF1, 0xD9, 0x05, 0x00, 0x02, 0x00, 0x06, 0x01}));
}

TEST(Crc24q, KnownValues) {
  const std::string digits = "123456789";
  EXPECT_EQ(rtcm::crc24q(std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size())), 0xCDE703u);
  EXPECT_EQ(rtcm::crc24q({}), 0u);
}

// The payload starts with message number 1005: 0x3E * 16 + 0xD = 1005.
TEST(RtcmFrame, KnownStationFrame) {
  Bytes payload(19, 0);
  payload[0] = 0x3E;
  payload[1] = 0xD0;
  Bytes want = {0xD3, 0x00, 0x13, 0x3E, 0xD0};
  want.resize(3 + 19, 0);
  want.insert(want.end(), {0xF2, 0x4B, 0xF4});
  EXPECT_EQ(RtcmFrame(payload), want);
}

TEST(RtcmPayload, CarriesNumberAndSize) {
  // Covers both ends of the 12-bit number and the smallest and largest sizes; 300 makes both
  // length bytes nonzero (1 * 256 + 44).
  const struct {
    int number;
    int size;
  } cases[] = {{0, 2}, {1005, 19}, {1077, 19}, {4095, 1023}, {1230, 300}};
  for (const auto& c : cases) {
    Bytes p = RtcmPayload(c.number, c.size, 7);
    ASSERT_EQ(p.size(), static_cast<std::size_t>(c.size));
    EXPECT_EQ(p[0] * 16 + (p[1] >> 4), c.number);
    Bytes f = RtcmFrame(p);
    EXPECT_EQ((f[1] & 0x03) * 256 + f[2], c.size) << c.number;
    EXPECT_EQ(f.size(), static_cast<std::size_t>(c.size) + 6);
  }
  // Only seq differs here, so the filler must.
  EXPECT_NE(RtcmPayload(1005, 19, 1), RtcmPayload(1005, 19, 2));
}

}  // namespace
}  // namespace rxsim
