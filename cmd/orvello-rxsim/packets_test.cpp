#include "cmd/orvello-rxsim/packets.h"

#include "internal/rtcm/crc24q.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/wire.h"

namespace rxsim {
namespace {

TEST(ALSPacket, KnownPackets) {
  EXPECT_EQ(ALSReply(true, 0x06, 0x01), (Bytes{0xF1, 0xD9, 0x05, 0x01, 0x02, 0x00, 0x06, 0x01, 0x0F, 0x38}));
  EXPECT_EQ(ALSPacket(0x0A, 0x04, {}), (Bytes{0xF1, 0xD9, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34}));
  Bytes nak = ALSReply(false, 0x06, 0x01);
  EXPECT_EQ(Bytes(nak.begin(), nak.begin() + 8), (Bytes{0xF1, 0xD9, 0x05, 0x00, 0x02, 0x00, 0x06, 0x01}));
}

TEST(Crc24q, KnownValues) {
  const std::string digits = "123456789";
  EXPECT_EQ(rtcm::crc24q(std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size())), 0xCDE703u);
  EXPECT_EQ(rtcm::crc24q({}), 0u);
}

TEST(RTCMFrame, KnownStationFrame) {
  Bytes payload(19, 0);
  payload[0] = 0x3E;
  payload[1] = 0xD0;
  Bytes want = {0xD3, 0x00, 0x13, 0x3E, 0xD0};
  want.resize(3 + 19, 0);
  want.insert(want.end(), {0xF2, 0x4B, 0xF4});
  EXPECT_EQ(RTCMFrame(payload), want);
}

TEST(RTCMPayload, CarriesNumberAndSize) {
  const struct {
    int number;
    int size;
  } cases[] = {{0, 2}, {1005, 19}, {1077, 19}, {4095, 1023}, {1230, 300}};
  for (const auto& c : cases) {
    Bytes p = RTCMPayload(c.number, c.size, 7);
    ASSERT_EQ(p.size(), static_cast<std::size_t>(c.size));
    EXPECT_EQ(p[0] * 16 + (p[1] >> 4), c.number);
    Bytes f = RTCMFrame(p);
    EXPECT_EQ((f[1] & 0x03) * 256 + f[2], c.size) << c.number;
    EXPECT_EQ(f.size(), static_cast<std::size_t>(c.size) + 6);
  }
  EXPECT_NE(RTCMPayload(1005, 19, 1), RTCMPayload(1005, 19, 2));
}

// An MSM payload: number, station ID, then filler.
Bytes msmPayload(int number, int station, std::size_t size = 20) {
  Bytes p(size, 0x5A);
  p[0] = static_cast<std::uint8_t>(number >> 4);
  p[1] = static_cast<std::uint8_t>((number & 0x0F) << 4 | station >> 8);
  p[2] = static_cast<std::uint8_t>(station & 0xFF);
  return p;
}

// What the reader made of a stream fed byte by byte: "N@offset" for a valid
// frame of number N, "bad@offset" for a counted CRC failure.
std::vector<std::string> read(const Bytes& stream) {
  RTCMReader r;
  std::vector<RTCMIn> got;
  for (std::uint8_t b : stream) r.Feed(b, got);
  std::vector<std::string> out;
  for (const RTCMIn& f : got) {
    out.push_back((f.valid ? std::to_string(f.number) : std::string("bad")) + "@" + std::to_string(f.offset));
  }
  return out;
}

TEST(RTCMReader, FindsWholeFramesAndCountsEachDamagedOneOnce) {
  const Bytes a = RTCMFrame(msmPayload(1077, 23));
  const Bytes b = RTCMFrame(msmPayload(1005, 23, 19));
  Bytes damaged = a;
  damaged[10] ^= 0x01;
  // A damaged frame whose payload holds preambles: they are read again, and
  // fail, but count as that one frame.
  Bytes preambles = RTCMFrame(Bytes{0x43, 0x50, 0xD3, 0x00, 0x04, 0xD3, 0x00, 0x00, 0x11, 0x22});
  preambles[4] ^= 0x80;
  const std::string n = std::to_string(a.size());
  const struct {
    const char* what;
    Bytes stream;
    std::vector<std::string> want;
  } cases[] = {
      {"two frames", testsupport::Cat({a, b}), {"1077@0", "1005@" + n}},
      {"garbage between",
       testsupport::Cat({{0x00, 0x11}, a, {0xFF}, b}),
       {"1077@2", "1005@" + std::to_string(a.size() + 3)}},
      {"damaged, then whole", testsupport::Cat({damaged, b}), {"bad@0", "1005@" + n}},
      {"CRC only damaged",
       testsupport::Cat({Bytes(a.begin(), a.end() - 1), {static_cast<std::uint8_t>(a.back() ^ 1)}, b}),
       {"bad@0", "1005@" + n}},
      {"preambles inside a damaged frame",
       testsupport::Cat({preambles, a}),
       {"bad@0", "1077@" + std::to_string(preambles.size())}},
      // A stray preamble announcing 1023 bytes holds up the frames behind it
      // until that many have come; read again from its second byte, it hides
      // none of them (and counts as a damaged frame).
      {"stray preamble",
       testsupport::Cat({{0xD3, 0x03, 0xFF}, a, b, Bytes(1029, 0)}),
       {"bad@0", "1077@3", "1005@" + std::to_string(a.size() + 3)}},
      {"reserved bits set", testsupport::Cat({{0xD3, 0x40}, a}), {"1077@2"}},
      {"cut short", Bytes(a.begin(), a.end() - 1), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.stream), c.want) << c.what;
  }
}

TEST(RTCMReader, ReadsNumberAndStationAndGivesUpForeignBytes) {
  RTCMReader r;
  std::vector<RTCMIn> got;
  for (std::uint8_t b : RTCMFrame(msmPayload(1127, 4095))) r.Feed(b, got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].number, 1127);
  EXPECT_EQ(got[0].station, 4095);
  // A preamble inside another protocol's packet, given up once that packet
  // turned out whole: the frame after it is read at once.
  got.clear();
  const Bytes a = RTCMFrame(msmPayload(1074, 1));
  for (std::uint8_t b : Bytes{0xF1, 0xD9, 0xD3, 0x03, 0xFF}) r.Feed(b, got);
  r.DropFrom(r.Offset() - 3);
  for (std::uint8_t b : a) r.Feed(b, got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].valid);
  EXPECT_EQ(got[0].number, 1074);
}

TEST(IsMSMNumber, MsmOneToSevenOfEachConstellation) {
  for (int n : {1071, 1074, 1077, 1081, 1097, 1101, 1117, 1121, 1127}) EXPECT_TRUE(IsMSMNumber(n)) << n;
  for (int n : {1005, 1033, 1070, 1078, 1080, 1128, 1131, 4095}) EXPECT_FALSE(IsMSMNumber(n)) << n;
}

}  // namespace
}  // namespace rxsim
