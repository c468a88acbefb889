/*
 * Checks the sky built from one RTCM recording: which satellites are seen above the horizon and
 * past obstructions, how strong they are, and how they reach the MSM payloads and the receiver's
 * stream. str24() parses the recording once; the tests use that result in place or copy it into a
 * shared pointer for Sky and Receiver. Expected values are worked out a second way, from the
 * orbits, from decoded messages or from known facts of the recording. Observation times are set as
 * offsets from the recording's start in GPS milliseconds.
 */
#include "cmd/orvello-rxsim/ephemerides.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cmd/orvello-rxsim/receiver.h"
#include "cmd/orvello-rxsim/station.h"
#include "internal/rtcm/bits.h"
#include "internal/rtcm/msm.h"
#include "internal/rtcm/parser.h"

namespace rxsim {
namespace {

// 604800000 ms. The 64-bit type matters where this is multiplied: 2009 weeks come to 1215043200000
// ms, far beyond 32 bits.
constexpr std::int64_t kWeekMs = 7LL * 86400000;

// A file that does not open gives an empty buffer and no error here. It shows in str24(), because
// ReadEphemerides refuses empty input.
Bytes capture() {
  std::ifstream in(std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3",
                   std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The recording's ephemerides, read once.
const Ephemerides& str24() {
  // Initialised by the first test that calls str24(), so a reading error is reported in that test
  // and not again in later ones.
  static const Ephemerides eph = [] {
    auto [e, err] = ReadEphemerides(capture());
    EXPECT_FALSE(err) << err.Message();
    return e;
  }();
  return eph;
}

Station stationOf(const Ephemerides& eph) {
  Station st;
  st.ecef = eph.stationECEF.value_or(std::array<double, 3>{});
  st.llh = LLHFromECEF(st.ecef);
  return st;
}

// A sector holds its first azimuth but not its last, and its top elevation is already visible.
// When the first azimuth is the larger, the sector runs through north: 350 to 10 hides 355, 0 and
// 9.9 but not 10.
TEST(Observable, AboveTheHorizonAndOutsideEveryObstruction) {
  const std::vector<Obstruction> wall{{40, 90, 30}};
  const std::vector<Obstruction> north{{350, 10, 60}, {40, 90, 30}};
  const struct {
    double az, el;
    const std::vector<Obstruction>* obstructions;
    bool want;
  } cases[] = {
      {65, 0, nullptr, false},  // on the horizon
      {65, -3, nullptr, false}, {65, 0.1, nullptr, true}, {65, 29.9, &wall, false},
      {65, 30, &wall, true},                               // at the obstruction's top: seen
      {40, 5, &wall, false},                               // its first azimuth belongs to it
      {90, 5, &wall, true},                                // its last does not
      {39.9, 5, &wall, true},   {355, 59, &north, false},  // through north
      {0, 59, &north, false},   {9.9, 59, &north, false}, {10, 59, &north, true},
      {180, 20, &north, true},  {70, 20, &north, false},  // the second of two
  };
  for (const auto& c : cases) {
    const std::vector<Obstruction> none;
    EXPECT_EQ(Observable(c.az, c.el, c.obstructions ? *c.obstructions : none), c.want) << c.az << " " << c.el;
  }
}

TEST(CN0AtElevation, RisesFromTheHorizonToTheZenith) {
  EXPECT_EQ(CN0AtElevation(0), 32);
  EXPECT_EQ(CN0AtElevation(90), 50);
  // Equal neighbours pass, since 18 dB spread over 90 steps may well hold plateaus; what must not
  // happen is a fall.
  for (int el = 1; el <= 90; ++el) EXPECT_GE(CN0AtElevation(el), CN0AtElevation(el - 1)) << el;
  EXPECT_LT(CN0AtElevation(10), CN0AtElevation(60));
}

TEST(ReadEphemerides, TakesEachSatellitesFirstFrameTheStartAndTheStation) {
  const Ephemerides& eph = str24();
  std::map<std::pair<rtcm::Constellation, int>, int> seen;
  std::map<int, int> numbers;
  for (const EphemerisFrame& f : eph.frames) {
    ++seen[{f.system, f.prn}];
    ++numbers[f.number];
    // Whole frames: preamble, length, payload and CRC.
    ASSERT_GE(f.frame.size(), 6u);
    EXPECT_EQ(f.frame[0], 0xD3);
    // The length is 10 bits: the low two of byte 1, then byte 2. Three header and three CRC bytes
    // come on top, so a 19-byte payload makes a 25-byte frame.
    EXPECT_EQ(f.frame.size(), 6u + ((f.frame[1] & 3u) << 8 | f.frame[2]));
  }
  for (const auto& [sat, n] : seen) EXPECT_EQ(n, 1);
  // With one frame per key, equal sizes mean that no satellite's later frames were kept as well.
  EXPECT_EQ(seen.size(), eph.frames.size());
  // Indexing the map gives 0 for a number that never came, so a missing type fails the check
  // instead of throwing.
  for (int n : {1019, 1020, 1042, 1044, 1045}) EXPECT_GT(numbers[n], 0) << n;
  // The recording's first GPS MSM is at 430651 s of week 2009.
  EXPECT_EQ(eph.startGPSMs, 2009 * kWeekMs + 430651000);
  ASSERT_TRUE(eph.stationECEF);
  EXPECT_NEAR((*eph.stationECEF)[0], -4467074.3577, 1e-3);
  EXPECT_NEAR((*eph.stationECEF)[2], -3667008.2845, 1e-3);
}

TEST(ReadEphemerides, RefusesARecordingWithoutEphemerides) {
  EXPECT_TRUE(ReadEphemerides({}).second);
  // Here each byte looks like a preamble, and the length bits after it read 979. Candidate frames
  // of 985 bytes therefore fit into the 4096, and the reader must still report an error.
  Bytes noise(4096, 0xD3);
  EXPECT_TRUE(ReadEphemerides(noise).second);
}

TEST(ObservedAt, ExactlyTheSatellitesAboveTheHorizonLessTheHidden) {
  const Ephemerides& eph = str24();
  const Station st = stationOf(eph);
  const orbit::LocalFrame frame(orbit::Vec3{st.ecef[0], st.ecef[1], st.ecef[2]});
  const std::vector<Obstruction> wall{{40, 90, 30}};
  // One minute into the recording, which makes tow 430711 s. The same time of week goes to Look
  // for each of the five systems.
  const std::int64_t t = eph.startGPSMs + 60000;
  const double tow = static_cast<double>(t % kWeekMs) / 1000;
  int hidden = 0;
  for (char system : {'G', 'R', 'E', 'J', 'C'}) {
    SCOPED_TRACE(std::string(1, system));
    const rtcm::Constellation c = system == 'G'   ? rtcm::Constellation::kGPS
                                  : system == 'R' ? rtcm::Constellation::kGLONASS
                                  : system == 'E' ? rtcm::Constellation::kGalileo
                                  : system == 'J' ? rtcm::Constellation::kQZSS
                                                  : rtcm::Constellation::kBeiDou;
    // An MSM counts QZSS's satellites from PRN 193.
    const int firstPrn = system == 'J' ? 193 : 1;
    const Observed clear = ObservedAt(eph, system, t, st, {});
    const Observed behind = ObservedAt(eph, system, t, st, wall);
    EXPECT_FALSE(clear.sats.empty());
    std::vector<int> above, outside;
    // Rebuilds the expected lists straight from the orbits. The vectors are compared element by
    // element, so ObservedAt must also keep ForEach's order.
    eph.orbits.ForEach([&](rtcm::Constellation s, int prn) {
      if (s != c) return;
      const std::optional<orbit::Direction> d = eph.orbits.Look(c, prn, tow, frame);
      if (!d || d->elevation <= 0) return;
      // Turns a PRN into the MSM's satellite number, counted from 1: QZSS's 193 becomes 1, while
      // the other systems' numbers stay as they are.
      above.push_back(prn - firstPrn + 1);
      if (Observable(d->azimuth, d->elevation, wall)) outside.push_back(prn - firstPrn + 1);
    });
    EXPECT_EQ(clear.sats, above);
    EXPECT_EQ(behind.sats, outside);
    hidden += static_cast<int>(above.size() - outside.size());
    // cn0, rangeMs and rateMsPerS run parallel to sats: index i means the same satellite in each.
    for (std::size_t i = 0; i < clear.sats.size(); ++i) {
      const std::optional<orbit::Direction> d = eph.orbits.Look(c, clear.sats[i] + firstPrn - 1, tow, frame);
      EXPECT_EQ(clear.cn0[i], CN0AtElevation(d->elevation));
      // From 19100 km (a medium orbit overhead) to 42000 km (a geostationary
      // one at the horizon), moving less than 1 km/s along the line.
      EXPECT_GT(clear.rangeMs[i], 63);
      // At the speed of light 19100 km take about 63.7 ms and 42000 km about 140.1 ms. The rate
      // limit below, 1 km/s, is about 0.0033 ms per second.
      EXPECT_LT(clear.rangeMs[i], 140);
      EXPECT_LT(std::abs(clear.rateMsPerS[i]), 1000 / orbit::kSpeedOfLight * 1000);
    }
  }
  // Guards the comparison itself: behind a wall that hid nothing, both lists would be equal and
  // the obstruction would go untested.
  EXPECT_GT(hidden, 0) << "the wall hides a satellite of this sky";
}

TEST(ObservedAt, TheStationsMsmCarriesThemOnTheRecordingsTime) {
  const auto eph = std::make_shared<const Ephemerides>(str24());
  const Station st = stationOf(*eph);
  const Sky sky(st, 1, eph, {{40, 90, 30}});
  const std::int64_t t = eph->startGPSMs + 5000;
  // QZSS keeps GPS time, as its MSMs do.
  for (const auto& [number, system] : {std::pair{1074, 'G'}, std::pair{1114, 'J'}}) {
    SCOPED_TRACE(number);
    const std::optional<Bytes> payload = sky.Payload(number, t, false);
    ASSERT_TRUE(payload);
    const std::optional<rtcm::MSM> m = rtcm::DecodeMSM(*payload);
    ASSERT_TRUE(m);
    // The epoch is the time of week in milliseconds: 430651000 at the start plus the 5000 of t.
    EXPECT_EQ(m->header.epoch, static_cast<std::uint32_t>(430656000));
    const Observed want = ObservedAt(*eph, system, t, st, {{40, 90, 30}});
    EXPECT_FALSE(want.sats.empty());
    EXPECT_EQ(m->satellites, want.sats);
    // Two signals per satellite, stored satellite by satellite: cells 2i and 2i + 1 belong to
    // satellite i, and the second signal is 3 dB weaker.
    ASSERT_EQ(m->cells.size(), want.sats.size() * 2);
    for (std::size_t i = 0; i < want.sats.size(); ++i) {
      EXPECT_EQ(m->cells[2 * i].cn0, want.cn0[i]);
      EXPECT_EQ(m->cells[2 * i + 1].cn0, want.cn0[i] - 3);
    }
  }
}

TEST(ObservedAt, GlonassChannelsAreTheEphemeridesOwn) {
  const auto eph = std::make_shared<const Ephemerides>(str24());
  ASSERT_FALSE(eph->glonassChannels.empty());
  const Station st = stationOf(*eph);
  const Sky sky(st, 1, eph);
  const std::int64_t t = eph->startGPSMs + 5000;
  const std::optional<Bytes> payload = sky.Payload(1087, t, false);
  ASSERT_TRUE(payload);
  const std::vector<int> sats = ObservedAt(*eph, 'R', t, st, {}).sats;
  ASSERT_FALSE(sats.empty());
  // The header, the masks (two signals a satellite, every cell), the rough
  // ranges, then 4 bits a satellite: the channel + 7.
  rtcm::Bits b(*payload);
  // Skips to the channels and drops the value read. With 5 satellites that is 169 bits of header
  // and masks, 10 of cell mask and 40 of rough ranges, 219 in total.
  b.U(73 + 64 + 32 + static_cast<int>(2 * sats.size() + 8 * sats.size()));
  for (int slot : sats) EXPECT_EQ(static_cast<int>(b.U(4)) - 7, eph->glonassChannels.at(slot)) << "slot " << slot;
  EXPECT_FALSE(b.Short());
  // Not what a made-up sky would give them.
  EXPECT_TRUE(std::any_of(sats.begin(), sats.end(),
                          [&](int slot) { return eph->glonassChannels.at(slot) != slot % 14 - 7; }));
}

// The frames of a stream: message number and payload.
std::vector<std::pair<int, Bytes>> frames(const Bytes& stream) {
  std::vector<std::pair<int, Bytes>> out;
  rtcm::Parser parser;
  for (std::uint8_t b : stream) {
    const rtcm::FeedResult r = parser.Feed(b);
    if (!r.complete) continue;
    // A span into the parser's frame, so it is copied into Bytes before the parser takes more
    // input or goes out of scope.
    const std::span<const std::uint8_t> p = rtcm::FramePayload(parser.LastFrame());
    out.emplace_back(r.messageNumber, Bytes(p.begin(), p.end()));
  }
  return out;
}

TEST(Receiver, SendsTheEphemeridesAndKeepsToTheRecordingsTime) {
  // The file name x is never opened: ParseOptions merely stores it, and the ephemerides are handed
  // to the Receiver directly. With -ephemeris given, the default message list has seven numbers,
  // 1114 the sixth.
  auto [o, err] = ParseOptions({"-station", "-ephemeris", "x", "-rate", "20ms"});
  ASSERT_FALSE(err) << err.Message();
  const auto eph = std::make_shared<const Ephemerides>(str24());
  Receiver rx(o, {}, WallClock{}, eph);
  const Time t0 = Time() + std::chrono::hours(1);
  std::ostringstream log;
  rx.PeerOpened(t0, log);
  Bytes first;
  rx.Collect(t0, 1 << 20, first, log);
  // The first epoch: every ephemeris, then the station's messages (QZSS's
  // MSM among them).
  const std::vector<std::pair<int, Bytes>> epoch = frames(first);
  ASSERT_EQ(epoch.size(), eph->frames.size() + 7);
  EXPECT_EQ(epoch[eph->frames.size() + 5].first, 1114);
  for (std::size_t i = 0; i < eph->frames.size(); ++i) EXPECT_EQ(epoch[i].first, eph->frames[i].number);
  EXPECT_EQ(epoch[eph->frames.size()].first, 1005);

  // 120 epochs of 20 ms: two minutes of the recording's sky in 2.4 s.
  Bytes rest;
  for (int k = 1; k < 120; ++k) rx.Collect(t0 + k * std::chrono::milliseconds(20), 1 << 20, rest, log);
  std::vector<std::uint32_t> epochs;
  std::map<Bytes, int> again;  // by payload: the frames are the recording's
  for (const auto& [n, p] : frames(rest)) {
    if (n == 1074) epochs.push_back(rtcm::DecodeMSMHeader(p)->epoch);
    if (n == 1019 || n == 1020 || n == 1042 || n == 1044 || n == 1045 || n == 1046) ++again[p];
  }
  ASSERT_EQ(epochs.size(), 119u);
  // Each 20 ms period moves the sky on by a full second, so the epochs after the first run from
  // 430652000 in steps of 1000.
  for (std::size_t k = 0; k < epochs.size(); ++k) EXPECT_EQ(epochs[k], 430652000u + 1000u * k);
  // Each satellite's again every 30 to 60 s: in the 119 s after the first
  // epoch, once to three times.
  ASSERT_EQ(again.size(), eph->frames.size());
  // Repeats every 30 s fall at 30, 60 and 90 s, three times within the 119 s; repeats every 60 s
  // fall there once.
  for (const auto& [p, count] : again) {
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 3);
  }
  EXPECT_NE(log.str().find("ephemeris: " + std::to_string(eph->frames.size()) +
                           " satellites, on the recording's time from GPS week 2009, 430651 s"),
            std::string::npos)
      << log.str();
}

}  // namespace
}  // namespace rxsim
