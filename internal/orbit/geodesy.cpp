#include "internal/orbit/geodesy.h"

#include <cmath>

namespace orbit {

namespace {

constexpr double kA = 6378137.0;
constexpr double kF = 1 / 298.257223563;
constexpr double kE2 = kF * (2 - kF);
constexpr double kRad = kPi / 180;

}  // namespace

Vec3 FromGeodetic(double latitudeDeg, double longitudeDeg, double height) {
  const double lat = latitudeDeg * kRad, lon = longitudeDeg * kRad;
  const double s = std::sin(lat);
  const double n = kA / std::sqrt(1 - kE2 * s * s);
  return {(n + height) * std::cos(lat) * std::cos(lon), (n + height) * std::cos(lat) * std::sin(lon),
          (n * (1 - kE2) + height) * s};
}

rtcm::Geodetic ToGeodetic(const Vec3& p) { return rtcm::ToWGS84(p.x, p.y, p.z); }

Vec3 ToENU(const Vec3& from, const Vec3& to) {
  const rtcm::Geodetic g = ToGeodetic(from);
  const double lat = g.latitude * kRad, lon = g.longitude * kRad;
  const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
  const double dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
  return {-so * dx + co * dy, -sl * co * dx - sl * so * dy + cl * dz, cl * co * dx + cl * so * dy + sl * dz};
}

Direction Look(const Vec3& from, const Vec3& to) {
  const Vec3 enu = ToENU(from, to);
  Direction d;
  d.azimuth = std::atan2(enu.x, enu.y) / kRad;
  if (d.azimuth < 0) d.azimuth += 360;
  if (d.azimuth >= 360) d.azimuth -= 360;  // a rounding just below zero
  d.elevation = std::atan2(enu.z, std::hypot(enu.x, enu.y)) / kRad;
  return d;
}

}  // namespace orbit
