/*
 * Reads simulated station messages back and compares them with the station's settings and with
 * hand-worked epoch times and masks. A payload goes from Sky through the wire framing and its CRC
 * check, and then field by field through a bit reader that shares no code with BitWriter, so a
 * packing mistake cannot cancel itself out. Fields have no markers, so a test must read or skip
 * each one in message order, with its exact width, before the next makes sense. The closing size
 * checks catch a field too many or too few. Conversions of epoch time and position are tested
 * directly, without a message.
 */
#include "cmd/orvello-rxsim/station.h"

#include <cmath>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "cmd/orvello-rxsim/wire_testhelp.h"

namespace rxsim {
namespace {

// Reads fields back most significant bit first, apart from BitWriter.
class bits {
 public:
  // Keeps only a reference, so the bytes must outlive the reader; the tests hold the payload in a
  // local variable for this.
  explicit bits(const Bytes& b) : b_(b) {}
  // The count may exceed 64 when the result is thrown away: older bits are shifted out of v and
  // only the position matters. The tests skip runs of fields this way.
  std::uint64_t U(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i, ++pos_) {
      v = v << 1 | ((b_.at(pos_ / 8) >> (7 - pos_ % 8)) & 1);
    }
    return v;
  }
  std::int64_t S(int n) {
    const std::uint64_t v = U(n);
    // A set top bit means a negative value, so 2^n is subtracted: the four bits 1101 read as 13,
    // and 13 - 16 gives -3.
    return (v >> (n - 1)) & 1 ? static_cast<std::int64_t>(v) - (std::int64_t{1} << n) : static_cast<std::int64_t>(v);
  }
  std::string Text() {
    // The length byte has to be read before the characters, and it sizes the string that the loop
    // then fills.
    std::string s(U(8), ' ');
    for (char& c : s) c = static_cast<char>(U(8));
    return s;
  }
  std::size_t pos() const { return pos_; }

 private:
  const Bytes& b_;
  std::size_t pos_ = 0;
};

// The coordinates have four decimals, so they are whole numbers in the message's 0.1 mm steps, and
// the negative Z tests the sign. Ten satellites is also the highest QZSS ID, so no constellation
// is cut short.
Station station() {
  Station st;
  st.id = 2748;
  st.ecef = {4331297.3456, 567555.6789, -4633133.7012};
  st.antennaHeight = 1.2345;
  st.satellites = 10;
  st.antenna = "ANT-X";
  st.antennaSetup = 7;
  st.antennaSerial = "SN9";
  st.receiver = "RX";
  st.firmware = "2.5.1";
  st.receiverSerial = "";
  return st;
}

// Whole frame through the wire framing, checked by the test-side CRC.
Bytes framed(const Sky& sky, int number, std::int64_t gpsMs, bool more = false) {
  std::optional<Bytes> p = sky.Payload(number, gpsMs, more);
  EXPECT_TRUE(p.has_value()) << number;
  if (!p) return {};
  std::vector<int> got = testwire::Rtcm(RTCMFrame(*p));
  // The list must hold this one number, so no frame or an extra frame fails too.
  EXPECT_EQ(got, std::vector<int>{number}) << "CRC or message number of " << number;
  return *p;
}

TEST(StationMessages, PositionDecodesBack) {
  const Sky sky(station(), 1);
  for (int number : {1005, 1006}) {
    Bytes p = framed(sky, number, 0);
    // The fields of 1005 add up to 152 bits, or 19 bytes; the 16-bit antenna height of 1006 makes
    // it 168 bits, or 21 bytes.
    EXPECT_EQ(p.size(), number == 1005 ? 19u : 21u);
    bits b(p);
    EXPECT_EQ(b.U(12), static_cast<std::uint64_t>(number));
    EXPECT_EQ(b.U(12), 2748u);
    b.U(6);
    EXPECT_EQ(b.U(3), 7u) << "GPS, GLONASS and Galileo";
    EXPECT_EQ(b.U(1), 0u);
    EXPECT_EQ(b.S(38), 43312973456);
    b.U(2);
    EXPECT_EQ(b.S(38), 5675556789);
    b.U(2);
    EXPECT_EQ(b.S(38), -46331337012);
    if (number == 1006) {
      EXPECT_EQ(b.U(16), 12345u);
    }
    EXPECT_EQ(b.pos(), number == 1005 ? 152u : 168u);
  }
}

TEST(StationMessages, DescriptorsDecodeBack) {
  const Sky sky(station(), 1);
  Bytes p = framed(sky, 1033, 0);
  bits b(p);
  EXPECT_EQ(b.U(12), 1033u);
  EXPECT_EQ(b.U(12), 2748u);
  EXPECT_EQ(b.Text(), "ANT-X");
  EXPECT_EQ(b.U(8), 7u);
  EXPECT_EQ(b.Text(), "SN9");
  EXPECT_EQ(b.Text(), "RX");
  EXPECT_EQ(b.Text(), "2.5.1");
  EXPECT_EQ(b.Text(), "");
  EXPECT_EQ(p.size(), (b.pos() + 7) / 8);
}

TEST(StationMessages, Msm4CarriesMaskEpochAndObservations) {
  const Sky sky(station(), 1);
  // 2026-01-01 00:00:00 UTC is Thursday, 18 leap seconds behind GPS time.
  const std::int64_t gpsMs = GPSMsFromUnixMs(1767225600000);
  // Weeks start on Sunday, so Thursday is four full days in, and GPS time is 18 s further on than
  // UTC.
  const std::int64_t towMs = (4LL * 86400 + 18) * 1000;
  // Signal ID s sits at bit 32 - s of the mask: IDs 2 and 16 give bits 30 and 16, and Galileo's ID
  // 22 gives bit 10.
  const struct {
    int number;
    char system;
    std::uint32_t epoch;
    std::uint32_t signals;
  } cases[] = {
      {1074, 'G', static_cast<std::uint32_t>(towMs), (1u << 30) | (1u << 16)},
      {1094, 'E', static_cast<std::uint32_t>(towMs), (1u << 30) | (1u << 10)},
      {1124, 'C', static_cast<std::uint32_t>(towMs - 14000), (1u << 30) | (1u << 18)},
      {1114, 'J', static_cast<std::uint32_t>(towMs), (1u << 30) | (1u << 16)},
      // Thursday 03:00 in Moscow time.
      {1084, 'R', (4u << 27) | 3u * 3600000, (1u << 30) | (1u << 24)},
  };
  for (const auto& c : cases) {
    // GLONASS goes without the multiple message bit and the others with it, so both values are
    // tested.
    Bytes p = framed(sky, c.number, gpsMs, c.number != 1084);
    bits b(p);
    EXPECT_EQ(b.U(12), static_cast<std::uint64_t>(c.number));
    EXPECT_EQ(b.U(12), 2748u);
    EXPECT_EQ(b.U(30), c.epoch) << c.number;
    EXPECT_EQ(b.U(1), c.number != 1084 ? 1u : 0u) << "multiple message bit";
    b.U(3 + 7 + 2 + 2 + 1 + 3);
    const std::uint64_t satMask = b.U(64);
    std::vector<int> sats;
    for (int id = 1; id <= 64; ++id) {
      if ((satMask >> (64 - id)) & 1) sats.push_back(id);
    }
    EXPECT_EQ(sats, sky.Satellites(c.system)) << c.number;
    EXPECT_EQ(sats.size(), 10u);
    EXPECT_EQ(b.U(32), c.signals) << c.number;
    const std::size_t cells = sats.size() * 2;
    EXPECT_EQ(b.U(static_cast<int>(cells)), (std::uint64_t{1} << cells) - 1);
    for (std::size_t i = 0; i < sats.size(); ++i) {
      const std::uint64_t ms = b.U(8);
      // This epoch is 18 s into the model's 600 s cycle. At 800 m/s a range moves 14.4 km by then,
      // about 0.05 ms, so one that starts at 67 ms can round down to 66.
      EXPECT_TRUE(ms >= 66 && ms <= 87) << "rough range " << ms << " ms";
    }
    b.U(static_cast<int>(10 * sats.size()));
    for (std::size_t i = 0; i < cells; ++i) {
      // The fine range stays within what the rough range leaves open.
      EXPECT_LE(std::abs(b.S(15)), 1 << 13);
    }
    b.U(static_cast<int>(22 * cells + 4 * cells + cells));
    for (std::size_t i = 0; i < cells; ++i) {
      const std::uint64_t cnr = b.U(6);
      // The first signal has 40 to 50 dB-Hz and the second is 2 to 5 lower, so 35 is the least
      // possible.
      EXPECT_TRUE(cnr >= 35 && cnr <= 50) << cnr;
    }
    // For ten satellites the fields take 1329 bits, which the zero padding rounds up to 167 bytes.
    EXPECT_EQ(p.size(), (b.pos() + 7) / 8) << c.number;
  }
  // 1075 belongs to a modelled constellation but is neither MSM4 nor MSM7; 1104 has a base that no
  // constellation here uses.
  EXPECT_FALSE(sky.Payload(1075, gpsMs, false).has_value());
  EXPECT_FALSE(sky.Payload(1104, gpsMs, false).has_value());
}

TEST(StationMessages, Msm7CarriesTheFinerFields) {
  const Sky sky(station(), 1);
  const std::int64_t gpsMs = GPSMsFromUnixMs(1767225600000);
  for (const auto& [number, system] : {std::pair{1077, 'G'}, {1087, 'R'}, {1097, 'E'}, {1117, 'J'}, {1127, 'C'}}) {
    Bytes p = framed(sky, number, gpsMs);
    bits b(p);
    EXPECT_EQ(b.U(12), static_cast<std::uint64_t>(number));
    b.U(12 + 30 + 1 + 3 + 7 + 2 + 2 + 1 + 3 + 64 + 32);
    const std::vector<int>& sats = sky.Satellites(system);
    const std::size_t n = sats.size(), cells = 2 * n;
    b.U(static_cast<int>(cells));
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t ms = b.U(8);
      EXPECT_TRUE(ms >= 66 && ms <= 87) << number << " rough range " << ms;
    }
    for (std::size_t i = 0; i < n; ++i) {
      // Without ephemerides the channel is slot % 14 - 7 and the field adds 7 back, so slot 15 is
      // sent as 1.
      EXPECT_EQ(b.U(4), system == 'R' ? static_cast<std::uint64_t>(sats[i] % 14) : 0u) << "extended info";
    }
    b.U(static_cast<int>(10 * n));
    for (std::size_t i = 0; i < n; ++i) EXPECT_LE(std::abs(b.S(14)), 800) << "range rate, m/s";
    for (std::size_t i = 0; i < cells; ++i) EXPECT_LE(std::abs(b.S(20)), 1 << 18) << "fine range";
    b.U(static_cast<int>(24 * cells + 10 * cells + cells));
    for (std::size_t i = 0; i < cells; ++i) {
      const std::uint64_t cnr = b.U(10);
      // MSM7 sends C/N0 in steps of 1/16 dB-Hz, hence the factor of 16 on both limits.
      EXPECT_TRUE(cnr >= 35 * 16 && cnr <= 50 * 16) << cnr;
    }
    // The rough rate is rounded to whole m/s, so at most 0.5 m/s remains, which is 5000 steps of
    // 0.1 mm/s.
    for (std::size_t i = 0; i < cells; ++i) EXPECT_LE(std::abs(b.S(15)), 5000) << "fine rate, 0.1 mm/s";
    EXPECT_EQ(p.size(), (b.pos() + 7) / 8) << number;
  }
}

TEST(StationMessages, SatellitesFollowTheSeed) {
  const Station st = station();
  EXPECT_EQ(Sky(st, 3).Satellites('G'), Sky(st, 3).Satellites('G'));
  // Two seeds could in principle draw the same ten satellites, so this relies on 3 and 4 giving
  // different sets.
  EXPECT_NE(Sky(st, 3).Satellites('G'), Sky(st, 4).Satellites('G'));
}

TEST(StationMessages, EachSatellitesCN0FollowsTheSeedAndTheSatelliteAlone) {
  Station few = station(), many = station();
  few.satellites = 4;
  many.satellites = 20;
  std::map<std::pair<int, int>, int> seen;
  for (const Sky::SentCN0& c : Sky(many, 3).CN0Cells(1070)) seen[{c.satellite, c.signal}] = c.cn0;
  // GPS is drawn first and the shuffle fixes one place at a time, so both skies start with the
  // same four satellites.
  const std::vector<Sky::SentCN0> cells = Sky(few, 3).CN0Cells(1070);
  ASSERT_EQ(cells.size(), 4u * 2);
  int shared = 0;
  for (const Sky::SentCN0& c : cells) {
    EXPECT_TRUE(c.cn0 >= 35 && c.cn0 <= 50) << c.cn0;
    auto it = seen.find({c.satellite, c.signal});
    if (it == seen.end()) continue;
    ++shared;
    EXPECT_EQ(it->second, c.cn0) << "G" << c.satellite << " signal " << c.signal;
  }
  // Without a shared cell the loop would pass with nothing compared.
  EXPECT_GT(shared, 0);
}

TEST(StationMessages, EpochTimeWrapsAtTheWeekAndDay) {
  const std::int64_t week = 7LL * 86400000;
  EXPECT_EQ(MSMEpochTime('G', 2000 * week + 5), 5u);
  // BeiDou time is 14 s behind, so 5 ms into the GPS week is still the end of the BeiDou week
  // before.
  EXPECT_EQ(MSMEpochTime('C', 2000 * week + 5), static_cast<std::uint32_t>(week - 14000 + 5));
  // GLONASS: a GPS week plus the leap seconds starts on Sunday 03:00 in Moscow.
  EXPECT_EQ(MSMEpochTime('R', 2000 * week + 18000), (0u << 27) | 3u * 3600000);
}

TEST(StationPosition, ConversionsRoundTrip) {
  for (const auto& llh : {std::array<double, 3>{46.5, 7.5, 550}, {-33.9, 151.2, 40}, {89.9, -179.9, -20}}) {
    const std::array<double, 3> back = LLHFromECEF(ECEFFromLLH(llh[0], llh[1], llh[2]));
    // A billionth of a degree of latitude is about 0.1 mm on the ground, in line with the height
    // tolerance below.
    EXPECT_NEAR(back[0], llh[0], 1e-9);
    EXPECT_NEAR(back[1], llh[1], 1e-9);
    EXPECT_NEAR(back[2], llh[2], 1e-4);
  }
}

}  // namespace
}  // namespace rxsim
