/*
 * Checks the conversions and Look against points whose direction is known beforehand. Each point
 * is set out from a station by azimuth, elevation and range with rotations written out here, not
 * taken from LocalFrame, so a wrong sign there cannot cancel itself.
 */
#include "internal/orbit/geodesy.h"

#include <cmath>

#include <gtest/gtest.h>

namespace orbit {
namespace {

// A point placed by its east-north-up offset from a station, then looked at.
TEST(Geodesy, DirectionsOfPointsPlacedAroundAStation) {
  const struct { double lat, lon, h; } stations[] = {{45, 10, 100}, {-33.9, 151.2, 40}, {0, -90, 0}, {78.2, 15.6, 500}};
  const struct {
    double az, el;
  } directions[] = {{0, 0}, {90, 0}, {180, 45}, {270, 10}, {359.5, 5}, {45, 89.9}, {123.4, -10}};
  for (const auto& s : stations) {
    const Vec3 station = FromGeodetic(s.lat, s.lon, s.h);
    const rtcm::Geodetic back = ToGeodetic(station);
    // 1e-9 degrees of latitude is about 0.1 mm on the ground, in line with the tolerance for the
    // height.
    EXPECT_NEAR(back.latitude, s.lat, 1e-9);
    EXPECT_NEAR(back.longitude, s.lon, 1e-9);
    EXPECT_NEAR(back.height, s.h, 1e-4);
    const double lat = s.lat * kPi / 180, lon = s.lon * kPi / 180;
    for (const auto& d : directions) {
      // At elevation 89.9 this range still leaves some 38 km horizontally, enough to fix the
      // azimuth.
      const double az = d.az * kPi / 180, el = d.el * kPi / 180, range = 2.2e7;
      const double e = range * std::cos(el) * std::sin(az), n = range * std::cos(el) * std::cos(az),
                   u = range * std::sin(el);
      // The local frame's axes in Earth-fixed coordinates.
      const Vec3 p{station.x - std::sin(lon) * e - std::sin(lat) * std::cos(lon) * n +
                       std::cos(lat) * std::cos(lon) * u,
                   station.y + std::cos(lon) * e - std::sin(lat) * std::sin(lon) * n +
                       std::cos(lat) * std::sin(lon) * u,
                   station.z + std::cos(lat) * n + std::sin(lat) * u};
      const Direction got = Look(station, p);
      EXPECT_NEAR(got.azimuth, d.az, 1e-7) << s.lat << " " << d.az << " " << d.el;
      EXPECT_NEAR(got.elevation, d.el, 1e-7) << s.lat << " " << d.az << " " << d.el;
    }
  }
  // Straight up from the equator and the prime meridian is +x.
  const Direction up = Look(FromGeodetic(0, 0, 0), {2.6e7, 0, 0});
  // The azimuth is not checked, as it has no meaning straight overhead.
  EXPECT_NEAR(up.elevation, 90, 1e-9);
}

}  // namespace
}  // namespace orbit
