#include "cmd/orvello-rxsim/ephemerides.h"

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "cmd/orvello-rxsim/station.h"
#include "internal/rtcm/msm.h"

namespace rxsim {
namespace {

constexpr std::int64_t kWeekMs = 7LL * 86400000;

Bytes capture() {
  std::ifstream in(std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3",
                   std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The recording's ephemerides, read once.
const Ephemerides& str24() {
  static const Ephemerides eph = [] {
    auto [e, err] = ReadEphemerides(capture());
    EXPECT_FALSE(err) << err.Message();
    return e;
  }();
  return eph;
}

Station stationOf(const Ephemerides& eph) {
  Station st;
  st.ecef = eph.stationEcef.value_or(std::array<double, 3>{});
  st.llh = LlhFromEcef(st.ecef);
  return st;
}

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

TEST(Cn0AtElevation, RisesFromTheHorizonToTheZenith) {
  EXPECT_EQ(Cn0AtElevation(0), 32);
  EXPECT_EQ(Cn0AtElevation(90), 50);
  for (int el = 1; el <= 90; ++el) EXPECT_GE(Cn0AtElevation(el), Cn0AtElevation(el - 1)) << el;
  EXPECT_LT(Cn0AtElevation(10), Cn0AtElevation(60));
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
    EXPECT_EQ(f.frame.size(), 6u + ((f.frame[1] & 3u) << 8 | f.frame[2]));
  }
  for (const auto& [sat, n] : seen) EXPECT_EQ(n, 1);
  EXPECT_EQ(seen.size(), eph.frames.size());
  for (int n : {1019, 1020, 1042, 1044, 1045}) EXPECT_GT(numbers[n], 0) << n;
  // The recording's first GPS MSM is at 430651 s of week 2009.
  EXPECT_EQ(eph.startGpsMs, 2009 * kWeekMs + 430651000);
  ASSERT_TRUE(eph.stationEcef);
  EXPECT_NEAR((*eph.stationEcef)[0], -4467074.3577, 1e-3);
  EXPECT_NEAR((*eph.stationEcef)[2], -3667008.2845, 1e-3);
}

TEST(ReadEphemerides, RefusesARecordingWithoutEphemerides) {
  EXPECT_TRUE(ReadEphemerides({}).second);
  Bytes noise(4096, 0xD3);
  EXPECT_TRUE(ReadEphemerides(noise).second);
}

TEST(ObservedAt, ExactlyTheSatellitesAboveTheHorizonLessTheHidden) {
  const Ephemerides& eph = str24();
  const Station st = stationOf(eph);
  const orbit::LocalFrame frame(orbit::Vec3{st.ecef[0], st.ecef[1], st.ecef[2]});
  const std::vector<Obstruction> wall{{40, 90, 30}};
  const std::int64_t t = eph.startGpsMs + 60000;
  const double tow = static_cast<double>(t % kWeekMs) / 1000;
  int hidden = 0;
  for (char system : {'G', 'R', 'E', 'C'}) {
    SCOPED_TRACE(std::string(1, system));
    const rtcm::Constellation c = system == 'G'   ? rtcm::Constellation::kGPS
                                  : system == 'R' ? rtcm::Constellation::kGLONASS
                                  : system == 'E' ? rtcm::Constellation::kGalileo
                                                  : rtcm::Constellation::kBeiDou;
    const Observed clear = ObservedAt(eph, system, t, st, {});
    const Observed behind = ObservedAt(eph, system, t, st, wall);
    EXPECT_FALSE(clear.sats.empty());
    std::vector<int> above, outside;
    eph.orbits.ForEach([&](rtcm::Constellation s, int prn) {
      if (s != c) return;
      const std::optional<orbit::Direction> d = eph.orbits.Look(c, prn, tow, frame);
      if (!d || d->elevation <= 0) return;
      above.push_back(prn);
      if (Observable(d->azimuth, d->elevation, wall)) outside.push_back(prn);
    });
    EXPECT_EQ(clear.sats, above);
    EXPECT_EQ(behind.sats, outside);
    hidden += static_cast<int>(above.size() - outside.size());
    for (std::size_t i = 0; i < clear.sats.size(); ++i) {
      const std::optional<orbit::Direction> d = eph.orbits.Look(c, clear.sats[i], tow, frame);
      EXPECT_EQ(clear.cn0[i], Cn0AtElevation(d->elevation));
      // From 19100 km (a medium orbit overhead) to 42000 km (a geostationary
      // one at the horizon), moving less than 1 km/s along the line.
      EXPECT_GT(clear.rangeMs[i], 63);
      EXPECT_LT(clear.rangeMs[i], 140);
      EXPECT_LT(std::abs(clear.rateMsPerS[i]), 1000 / orbit::kSpeedOfLight * 1000);
    }
  }
  EXPECT_GT(hidden, 0) << "the wall hides a satellite of this sky";
}

TEST(ObservedAt, TheStationsMsmCarriesThemOnTheRecordingsTime) {
  const auto eph = std::make_shared<const Ephemerides>(str24());
  const Station st = stationOf(*eph);
  const Sky sky(st, 1, eph, {{40, 90, 30}});
  const std::int64_t t = eph->startGpsMs + 5000;
  const std::optional<Bytes> payload = sky.Payload(1074, t, false);
  ASSERT_TRUE(payload);
  const std::optional<rtcm::MSM> m = rtcm::DecodeMSM(*payload);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.epoch, static_cast<std::uint32_t>(430656000));
  const Observed want = ObservedAt(*eph, 'G', t, st, {{40, 90, 30}});
  EXPECT_EQ(m->satellites, want.sats);
  ASSERT_EQ(m->cells.size(), want.sats.size() * 2);
  for (std::size_t i = 0; i < want.sats.size(); ++i) {
    EXPECT_EQ(m->cells[2 * i].cn0, want.cn0[i]);
    EXPECT_EQ(m->cells[2 * i + 1].cn0, want.cn0[i] - 3);
  }
}

}  // namespace
}  // namespace rxsim
