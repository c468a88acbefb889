#include "internal/orbit/orbit.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/rtcm/ephemeris.h"
#include "internal/testsupport/wire.h"

namespace orbit {
namespace {

using rtcm::Constellation;

double norm(const Vec3& v) { return std::hypot(v.x, v.y, v.z); }

// A circular orbit without corrections: the Earth-fixed angle of the
// satellite turns at the mean motion less the Earth's rotation, and an
// inclined orbit reaches z = r sin i a quarter of a turn after its node.
TEST(Orbit, KeplerCircularOrbitsMoveAsTheirElementsSay) {
  rtcm::KeplerEphemeris k;
  k.system = Constellation::kGPS;
  k.sqrtA = 5153.7;
  const double a = k.sqrtA * k.sqrtA;
  const SystemConstants c = ConstantsOf(Constellation::kGPS);
  const double n = std::sqrt(c.gm / (a * a * a));
  for (const double tk : {0.0, 600.0, -3600.0, 7000.0}) {
    const Vec3 p = KeplerPosition(k, tk);
    const double angle = (n - c.omegaE) * tk;
    EXPECT_NEAR(p.x, a * std::cos(angle), 1e-3) << tk;
    EXPECT_NEAR(p.y, a * std::sin(angle), 1e-3) << tk;
    EXPECT_NEAR(p.z, 0, 1e-3) << tk;
  }
  k.i0 = 55 * kPi / 180;
  k.crc = 100;  // at u = 90°, cos 2u = -1: the radius shrinks by crc
  const double quarter = kPi / 2 / n;
  const Vec3 top = KeplerPosition(k, quarter);
  EXPECT_NEAR(top.z, (a - 100) * std::sin(k.i0), 1e-3);
  EXPECT_NEAR(norm(top), a - 100, 1e-3);
  // The eccentric anomaly is solved: perigee and apogee distances.
  k.crc = 0;
  k.e = 0.0757;
  EXPECT_NEAR(norm(KeplerPosition(k, 0)), a * (1 - k.e), 1e-3);
  EXPECT_NEAR(norm(KeplerPosition(k, kPi / n)), a * (1 + k.e), 1e-3);
}

// An equatorial circular orbit under J2 alone has the mean motion
// √(GM/r³ (1 + 3/2 J2 (ae/r)²)); seen from the turning Earth its angle runs
// at that rate less the Earth's. This exercises every term of the
// Earth-fixed equations but the luni-solar one, which then adds ½ a t².
TEST(Orbit, GlonassIntegrationFollowsAnEquatorialOrbitUnderJ2) {
  const double gm = 398600.4418e9, ae = 6378136.0, j2 = 1082625.75e-9, w = 7.292115e-5, r = 25510000;
  const double n = std::sqrt(gm / (r * r * r) * (1 + 1.5 * j2 * ae * ae / (r * r)));
  rtcm::GlonassEphemeris g;
  g.position[0] = r;
  g.velocity[1] = (n - w) * r;
  for (const double t : {900.0, -1800.0, 1234.5}) {
    const Vec3 p = GlonassPosition(g, t);
    EXPECT_NEAR(p.x, r * std::cos((n - w) * t), 0.05) << t;
    EXPECT_NEAR(p.y, r * std::sin((n - w) * t), 0.05) << t;
    EXPECT_NEAR(p.z, 0, 1e-6) << t;
  }
  // A small push off the plane oscillates about it, pulled back by gravity
  // and three times the oblateness term.
  g.acceleration[2] = 2e-6;
  const double w2 = gm / (r * r * r) + 3 * 1.5 * j2 * gm * ae * ae / (r * r * r * r * r);
  EXPECT_NEAR(GlonassPosition(g, 1800).z, 2e-6 / w2 * (1 - std::cos(std::sqrt(w2) * 1800)), 1e-3);
  // Shorter steps change nothing that matters.
  const Vec3 coarse = GlonassPosition(g, 1800), fine = GlonassPosition(g, 1800, 5);
  EXPECT_LT(std::hypot(coarse.x - fine.x, coarse.y - fine.y, coarse.z - fine.z), 0.01);
}

// Carried on from the last time asked for, back and forth, the state stays
// on the orbit integrated from tb each time.
TEST(Orbit, GlonassTrackCarriesTheIntegrationOnWithoutDrifting) {
  rtcm::GlonassEphemeris g;  // R09 of pyrtcm_NTRIP-USCL00CHL0
  g.position[0] = 19637818.8477;
  g.position[1] = 33108.8867188;
  g.position[2] = -16217087.4023;
  g.velocity[0] = -2059.71336365;
  g.velocity[1] = 844.903945923;
  g.velocity[2] = -2497.62725830;
  g.acceleration[1] = -1.86264514923e-6;
  g.acceleration[2] = 2.79396772385e-6;
  GlonassTrack track(g);
  for (const double t : {1.0, 2.0, 30.0, 31.0, 900.0, 899.0, -300.0, -299.0, 1800.0, 0.5}) {
    const Vec3 a = track.Position(t), b = GlonassPosition(g, t);
    EXPECT_LT(std::hypot(a.x - b.x, a.y - b.y, a.z - b.z), 0.01) << t;
  }
}

TEST(Orbit, TimesAcrossTheWeekAndLeapSeconds) {
  EXPECT_EQ(SinceInWeek(10, 604790), 20);
  EXPECT_EQ(SinceInWeek(604790, 10), -20);
  EXPECT_EQ(SinceInWeek(7200, 0), 7200);
  EXPECT_EQ(LeapSeconds(1709), 16);  // October 2012
  EXPECT_EQ(LeapSeconds(1930), 18);
  EXPECT_EQ(LeapSeconds(2010), 18);
  EXPECT_EQ(LeapSeconds(1850), 16);
}

// A sky with every ephemeris of a shared capture.
Sky skyOf(const std::string& capture) {
  Sky sky;
  const auto b = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/" + capture);
  for (const auto& p : testsupport::RTCMPayloads(b)) {
    if (auto k = rtcm::DecodeKeplerEphemeris(p)) sky.Add(*k);
    if (auto g = rtcm::DecodeGlonassEphemeris(p)) sky.Add(*g);
  }
  return sky;
}

// The first epoch of gnssconv_dropped-packets-STR24 (430651 s of GPS week
// 2009, as its BeiDou and Galileo ephemerides say) at its 1006 position, as Debian's rtklib (rnx2rtkp) gives each satellite's
// azimuth and elevation to 0.1°. C01-C04 are geostationary.
TEST(Orbit, DirectionsAgreeWithAnIndependentProgramOnARealCapture) {
  const Sky sky = skyOf("gnssconv_dropped-packets-STR24.rtcm3");
  EXPECT_EQ(sky.Week(), 2009);
  const LocalFrame station(Vec3{-4467074.3577, 2683011.9038, -3667008.2845});
  const struct {
    Constellation system;
    int prn;
    double az, el;
  } want[] = {
      {Constellation::kGPS, 1, 226.0, 34.3},      {Constellation::kGPS, 8, 301.8, 17.5},
      {Constellation::kGPS, 10, 91.7, 33.2},      {Constellation::kGPS, 11, 249.7, 38.2},
      {Constellation::kGPS, 14, 182.0, 77.2},     {Constellation::kGPS, 18, 245.2, 57.2},
      {Constellation::kGPS, 20, 75.8, 11.2},      {Constellation::kGPS, 22, 238.1, 28.9},
      {Constellation::kGPS, 27, 334.1, 7.0},      {Constellation::kGPS, 31, 33.7, 48.5},
      {Constellation::kGPS, 32, 140.8, 51.9},     {Constellation::kGLONASS, 1, 118.1, 20.8},
      {Constellation::kGLONASS, 2, 187.3, 52.2},  {Constellation::kGLONASS, 3, 251.5, 25.0},
      {Constellation::kGLONASS, 11, 123.4, 26.9}, {Constellation::kGLONASS, 12, 68.5, 33.1},
      {Constellation::kGLONASS, 17, 295.7, 47.3}, {Constellation::kGLONASS, 18, 226.7, 32.3},
      {Constellation::kGLONASS, 24, 346.1, 18.7}, {Constellation::kQZSS, 193, 238.5, 75.1},
      {Constellation::kBeiDou, 1, 345.2, 46.5},   {Constellation::kBeiDou, 2, 283.5, 12.9},
      {Constellation::kBeiDou, 3, 306.4, 32.1},   {Constellation::kBeiDou, 4, 18.3, 46.9},
      {Constellation::kBeiDou, 6, 271.7, 45.2},   {Constellation::kBeiDou, 8, 303.9, 64.5},
      {Constellation::kBeiDou, 9, 284.3, 22.8},   {Constellation::kBeiDou, 13, 258.3, 56.9},
      {Constellation::kBeiDou, 14, 95.4, 10.5},
  };
  for (const auto& w : want) {
    const auto d = sky.Look(w.system, w.prn, 430651, station);
    ASSERT_TRUE(d) << rtcm::ConstellationName(w.system) << " " << w.prn;
    // Their 0.1° rounding, and 0.1° of agreement beyond it.
    EXPECT_NEAR(d->azimuth, w.az, 0.15) << rtcm::ConstellationName(w.system) << " " << w.prn;
    EXPECT_NEAR(d->elevation, w.el, 0.15) << rtcm::ConstellationName(w.system) << " " << w.prn;
  }
  // Past an ephemeris's validity it is not used: 5 h later for GPS, 40 min
  // for GLONASS.
  EXPECT_FALSE(sky.Position(Constellation::kGPS, 1, 430651 + 5 * 3600));
  EXPECT_FALSE(sky.Position(Constellation::kGLONASS, 1, 430651 + 40 * 60));
  EXPECT_TRUE(sky.Position(Constellation::kGLONASS, 1, 430651 + 10 * 60));
  EXPECT_FALSE(sky.Position(Constellation::kGalileo, 30, 430651));
}

// A copy answers as the original did after the original is gone: its own
// tables point into its own ephemerides (ASan catches a dangling one).
TEST(Orbit, ACopyStandsOnItsOwn) {
  const LocalFrame station(Vec3{-4467074.3577, 2683011.9038, -3667008.2845});
  std::optional<Sky> original(skyOf("gnssconv_dropped-packets-STR24.rtcm3"));
  const auto gps = original->Look(Constellation::kGPS, 1, 430651, station);
  const auto glonass = original->Look(Constellation::kGLONASS, 2, 430651, station);
  ASSERT_TRUE(gps && glonass);
  Sky copy(*original);
  Sky assigned;
  assigned = *original;
  original.reset();
  for (const Sky* s : {&copy, &assigned}) {
    const auto g = s->Look(Constellation::kGPS, 1, 430651, station);
    const auto r = s->Look(Constellation::kGLONASS, 2, 430651, station);
    ASSERT_TRUE(g && r);
    EXPECT_EQ(g->azimuth, gps->azimuth);
    EXPECT_EQ(g->elevation, gps->elevation);
    EXPECT_EQ(r->azimuth, glonass->azimuth);
    EXPECT_EQ(r->elevation, glonass->elevation);
  }
}

// A geostationary satellite stays over its longitude; read with the
// ordinary model its inclined frame would put it hundreds of km away.
TEST(Orbit, BeiDouGeostationarySatelliteStaysOverItsLongitude) {
  const auto b = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) +
                                        "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3");
  std::optional<rtcm::KeplerEphemeris> c01;
  for (const auto& p : testsupport::RTCMPayloads(b)) {
    if (auto k = rtcm::DecodeKeplerEphemeris(p); k && k->system == Constellation::kBeiDou && k->prn == 1) c01 = k;
  }
  ASSERT_TRUE(c01);
  for (const double tk : {-3 * 3600.0, 0.0, 3 * 3600.0}) {
    const Vec3 p = KeplerPosition(*c01, tk);
    const rtcm::Geodetic g = ToGeodetic(p);
    EXPECT_NEAR(g.longitude, 140, 1) << tk;  // C01's slot, 140° E
    EXPECT_NEAR(g.latitude, 0, 2) << tk;     // an inclination of a degree or two
    EXPECT_NEAR(norm(p), 42164e3, 50e3) << tk;
    rtcm::KeplerEphemeris plain = *c01;
    plain.prn = 6;  // the same elements read as a medium or inclined orbit's
    const Vec3 q = KeplerPosition(plain, tk);
    EXPECT_GT(std::hypot(p.x - q.x, p.y - q.y, p.z - q.z), 200e3) << tk;  // 0.3° seen from the ground
  }
}

}  // namespace
}  // namespace orbit
