// Geodesy on WGS-84: Earth-fixed (ECEF) coordinates from latitude, longitude
// and height and back, and the direction of a point as seen from another
// (east-north-up, azimuth and elevation).
#pragma once

#include "internal/rtcm/messages.h"

namespace orbit {

// Earth-fixed Cartesian coordinates in metres.
struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kSpeedOfLight = 299792458.0;  // m/s

// Degrees and metres on WGS-84 (the inverse is rtcm::ToWGS84, the one home
// of that conversion).
Vec3 FromGeodetic(double latitudeDeg, double longitudeDeg, double height);
rtcm::Geodetic ToGeodetic(const Vec3& p);

// `to - from` in the local east-north-up frame at `from`, in metres.
Vec3 ToENU(const Vec3& from, const Vec3& to);

// Degrees: azimuth clockwise from true north in [0, 360), elevation above the
// ellipsoid's tangent plane in [-90, 90].
struct Direction {
  double azimuth = 0, elevation = 0;
};
Direction Look(const Vec3& from, const Vec3& to);

// The local east-north-up axes at a station, worked out once for the many
// directions seen from it.
class LocalFrame {
 public:
  explicit LocalFrame(const Vec3& station);
  const Vec3& Station() const { return station_; }
  Vec3 ToENU(const Vec3& to) const;
  Direction Look(const Vec3& to) const;

 private:
  Vec3 station_;
  double sinLat_ = 0, cosLat_ = 0, sinLon_ = 0, cosLon_ = 0;
};

}  // namespace orbit
