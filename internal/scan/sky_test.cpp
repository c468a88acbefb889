#include "internal/scan/sky.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/orbit/geodesy.h"
#include "internal/scan/analyzer.h"
#include "internal/testsupport/wire.h"

namespace scan {
namespace {

using rtcm::Constellation;

constexpr const char* kCapture = "gnssconv_dropped-packets-STR24.rtcm3";

void feed(SkyWatch& sky, const std::string& name) {
  const auto b = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/" + name);
  ASSERT_FALSE(b.empty());
  Analyzer a(&sky);
  for (std::size_t at = 0; at < b.size(); at += 4096)
    a.Feed(std::span(b).subspan(at, std::min<std::size_t>(4096, b.size() - at)));
  sky.Flush();
}

// Samples on multiples of the GPS time of week, with the directions that
// Debian's rtklib (rnx2rtkp) gives at the same epochs to 0.1°.
TEST(Sky, TracksAreSampledOnTheTimeOfWeekWithAnIndependentProgramsDirections) {
  SkyWatch sky(nullptr, 30000, std::nullopt);
  feed(sky, kCapture);
  ASSERT_TRUE(sky.HasPosition());
  EXPECT_EQ(sky.Ephemerides(), 363u + 242 + 42 + 4 + 34 + 34);  // every 1019, 1020, 1042, 1044, 1045, 1046
  std::size_t tracks = 0;
  for (const SkyTrack* t : sky.Tracks()) {
    for (std::size_t i = 0; i < t->samples.size(); ++i) {
      EXPECT_EQ(std::fmod(t->samples[i].tow, 30), 0) << t->satellite;
      if (i > 0) {
        EXPECT_GT(t->samples[i].tow, t->samples[i - 1].tow);
      }
      EXPECT_GE(t->samples[i].elevation, 0);
    }
    tracks += t->samples.empty() ? 0 : 1;
  }
  EXPECT_GT(tracks, 30u);
  const struct {
    Constellation system;
    int satellite;
    double tow, az, el;
    bool observed;
  } want[] = {
      {Constellation::kGPS, 1, 430710, 226.2, 34.7, true},
      {Constellation::kGLONASS, 17, 430710, 296.4, 46.9, true},
      {Constellation::kBeiDou, 1, 431400, 345.2, 46.4, true},
      {Constellation::kGPS, 1, 431400, 229.1, 39.0, true},
      {Constellation::kGLONASS, 17, 431400, 303.2, 42.2, true},
  };
  for (const auto& w : want) {
    const SkyTrack* t = sky.Track(w.system, w.satellite);
    ASSERT_TRUE(t) << w.satellite;
    bool found = false;
    for (const SkySample& s : t->samples) {
      if (s.tow != w.tow) continue;
      found = true;
      EXPECT_NEAR(s.azimuth, w.az, 0.15) << w.satellite << " " << w.tow;
      EXPECT_NEAR(s.elevation, w.el, 0.15) << w.satellite << " " << w.tow;
      EXPECT_EQ(s.observed, w.observed) << w.satellite << " " << w.tow;
    }
    EXPECT_TRUE(found) << w.satellite << " " << w.tow;
  }
  // G01 was observed throughout: its range spans its track.
  const SkyTrack* g01 = sky.Track(Constellation::kGPS, 1);
  ASSERT_TRUE(g01->seen);
  EXPECT_NEAR(g01->minElevation, 34.6, 0.2);
  EXPECT_GT(g01->maxElevation, 39);
  EXPECT_LT(g01->minAzimuth, g01->maxAzimuth);
}

TEST(Sky, CN0ByElevationHasTheMedianOfEachBin) {
  SkyWatch sky(nullptr, 30000, std::nullopt);
  feed(sky, kCapture);
  std::size_t bins = 0;
  for (const CN0ByElevation* c : sky.CN0()) {
    for (const CN0Bin& b : c->bins) {
      if (b.count == 0) continue;
      ++bins;
      ASSERT_TRUE(b.Median());
      EXPECT_GT(*b.Median(), 10);
      EXPECT_LT(*b.Median(), 64);
    }
  }
  EXPECT_GT(bins, 20u);
  // The lower median of an even count; none of no value.
  CN0Bin b;
  EXPECT_FALSE(b.Median());
  b.histogram.assign(1024, 0);
  const struct {
    int step;
    int n;
  } values[] = {{40 * 16, 1}, {45 * 16, 2}, {50 * 16 + 8, 1}};
  for (const auto& v : values) {
    b.histogram[static_cast<std::size_t>(v.step)] += static_cast<std::uint32_t>(v.n);
    b.count += static_cast<std::uint64_t>(v.n);
  }
  EXPECT_EQ(b.Median(), 45);
  b.histogram[50 * 16 + 8] += 2;
  b.count += 2;
  EXPECT_EQ(b.Median(), 45);  // 40 45 45 50.5 50.5 50.5: the third
  b.histogram[50 * 16 + 8] += 1;
  b.count += 1;
  EXPECT_EQ(b.Median(), 50.5);
}

// G03, low in the west-south-west, is tracked only now and then (a weak
// signal at 9° to 15°): the one sector where something predicted above 10°
// went missing. Every other satellite was tracked whenever predicted.
TEST(Sky, HiddenSectorsNameWhereAPredictedSatelliteWasNotTracked) {
  SkyWatch sky(nullptr, 30000, std::nullopt);
  feed(sky, kCapture);
  const std::vector<HiddenSector> hidden = sky.Hidden();
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].sector, 240);
  EXPECT_EQ(hidden[0].belowDeg, 12);
  EXPECT_EQ(hidden[0].satellites, 1);
  std::size_t missed = 0;
  for (const SkySample& s : sky.Track(Constellation::kGPS, 3)->samples) missed += s.observed ? 0 : 1;
  EXPECT_GT(missed, 5u);
  // Seen from elsewhere, satellites the receiver could not see are predicted
  // and missed all round.
  SkyWatch moved(nullptr, 30000, orbit::FromGeodetic(-5, 149, 0));
  feed(moved, kCapture);
  EXPECT_GT(moved.Hidden().size(), 5u);
}

// A position given wins over the stream's 1005/1006: from the other side of
// the Earth the same satellites are below the horizon.
TEST(Sky, AGivenPositionReplacesTheStationsAndNoPositionGivesNoSky) {
  SkyWatch antipode(nullptr, 30000, orbit::FromGeodetic(35.1, -31.0, 0));  // the station is near 35.1° S 149° E
  feed(antipode, kCapture);
  const SkyTrack* g01 = antipode.Track(Constellation::kGPS, 1);
  EXPECT_TRUE(!g01 || !g01->seen || g01->maxElevation < 0);
  SkyWatch none(nullptr, 30000, std::nullopt);
  feed(none, "rtklib_GMSD7_20121014.rtcm3");  // ephemerides, but no 1005/1006
  EXPECT_FALSE(none.HasPosition());
  EXPECT_TRUE(none.Tracks().empty());
  EXPECT_TRUE(none.CN0().empty());
}

TEST(Sky, ASamplingOfTenSecondsTakesThreeTimesTheSamples) {
  SkyWatch every30(nullptr, 30000, std::nullopt), every10(nullptr, 10000, std::nullopt);
  feed(every30, kCapture);
  feed(every10, kCapture);
  const SkyTrack* a = every30.Track(Constellation::kGPS, 1);
  const SkyTrack* b = every10.Track(Constellation::kGPS, 1);
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(static_cast<double>(b->samples.size()), 3.0 * static_cast<double>(a->samples.size()), 3);
}

}  // namespace
}  // namespace scan
