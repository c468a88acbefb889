/*
 * Converts between latitude, longitude and height and Earth-fixed coordinates, and finds the
 * direction of one point from another. LocalFrame takes the sines and cosines of the station's
 * position once; ToENU turns a difference with them, and Look makes angles of the result.
 */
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
  // The distance along the ellipsoid's normal from the surface to the Earth's axis; at the equator
  // it is kA itself.
  const double n = kA / std::sqrt(1 - kE2 * s * s);
  return {(n + height) * std::cos(lat) * std::cos(lon), (n + height) * std::cos(lat) * std::sin(lon),
          (n * (1 - kE2) + height) * s};
}

rtcm::Geodetic ToGeodetic(const Vec3& p) { return rtcm::ToWGS84(p.x, p.y, p.z); }

LocalFrame::LocalFrame(const Vec3& station) : station_(station) {
  const rtcm::Geodetic g = ToGeodetic(station);
  sinLat_ = std::sin(g.latitude * kRad);
  cosLat_ = std::cos(g.latitude * kRad);
  sinLon_ = std::sin(g.longitude * kRad);
  cosLon_ = std::cos(g.longitude * kRad);
}

Vec3 LocalFrame::ToENU(const Vec3& to) const {
  const double dx = to.x - station_.x, dy = to.y - station_.y, dz = to.z - station_.z;
  return {-sinLon_ * dx + cosLon_ * dy, -sinLat_ * cosLon_ * dx - sinLat_ * sinLon_ * dy + cosLat_ * dz,
          cosLat_ * cosLon_ * dx + cosLat_ * sinLon_ * dy + sinLat_ * dz};
}

Direction LocalFrame::Look(const Vec3& to) const {
  const Vec3 enu = ToENU(to);
  Direction d;
  // East before north makes the angle run clockwise from north: due west gives -90, then 270.
  d.azimuth = std::atan2(enu.x, enu.y) / kRad;
  if (d.azimuth < 0) d.azimuth += 360;
  if (d.azimuth >= 360) d.azimuth -= 360;  // a rounding just below zero
  d.elevation = std::atan2(enu.z, std::hypot(enu.x, enu.y)) / kRad;
  return d;
}

// These two build a new frame on each call; keep a LocalFrame for many points from one station.
Vec3 ToENU(const Vec3& from, const Vec3& to) { return LocalFrame(from).ToENU(to); }

Direction Look(const Vec3& from, const Vec3& to) { return LocalFrame(from).Look(to); }

}  // namespace orbit
