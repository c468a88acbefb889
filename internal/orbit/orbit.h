// Satellite positions from the broadcast ephemerides: the Keplerian model
// with its corrections (GPS, QZSS, Galileo, BeiDou with its geostationary
// satellites), the integration of GLONASS's state vector, and the direction
// of a satellite from a station with the Earth's rotation during the
// signal's travel. Times are GPS time: seconds of the GPS week, so that
// every constellation's epoch and ephemeris meet on one scale.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <utility>

#include "internal/orbit/geodesy.h"
#include "internal/rtcm/ephemeris.h"

namespace orbit {

inline constexpr double kWeek = 604800;
// How far from its reference time an ephemeris is used.
inline constexpr double kKeplerValidity = 4 * 3600;
inline constexpr double kGlonassValidity = 30 * 60;
// BeiDou time runs 14 s behind GPS time.
inline constexpr double kBeiDouOffset = 14;

// The constants each system's interface document fixes for its orbit model.
struct SystemConstants {
  double gm = 0;      // m³/s², the Earth's gravitational constant
  double omegaE = 0;  // rad/s, the Earth's rotation
};
SystemConstants ConstantsOf(rtcm::Constellation system);

// t - ref between two times of week, taken across a week's boundary when
// that is nearer: in [-302400, 302400).
double SinceInWeek(double t, double ref);

// BeiDou's geostationary satellites (C01-C05, C59-C63), whose elements are
// given in an inclined frame.
bool IsBeiDouGEO(int prn);

// Earth-fixed position at `t` seconds from the ephemeris's toe (in its own
// time scale), the frame of the moment t.
Vec3 KeplerPosition(const rtcm::KeplerEphemeris& eph, double t);

// PZ-90 position `t` seconds after tb, by fourth-order Runge-Kutta steps of
// at most `step` seconds through the equations of motion with the Earth's
// oblateness (J2), its rotation and the broadcast luni-solar acceleration.
Vec3 GlonassPosition(const rtcm::GlonassEphemeris& eph, double t, double step = 60);

// A GLONASS satellite's state (position and velocity, PZ-90) `t` seconds
// after tb, carried on from one request to the next: a stream asks for
// times a second or so apart, and each is a step from the one before
// rather than the whole way from tb.
class GlonassTrack {
 public:
  explicit GlonassTrack(const rtcm::GlonassEphemeris& eph);
  const rtcm::GlonassEphemeris& Ephemeris() const { return eph_; }
  Vec3 Position(double t);

 private:
  rtcm::GlonassEphemeris eph_;
  double at_ = 0;  // seconds after tb of `state_`
  double state_[6] = {};
};

// GPS-UTC in seconds for a GPS week (full, not modulo 1024), from the table
// of leap seconds since 2009; the week after the table's last entry keeps it.
int LeapSeconds(int gpsWeek);

// The latest ephemeris of each satellite, and where they stand at a time.
class Sky {
 public:
  Sky() = default;
  // Its tables point into its maps: a move takes the maps' entries along, a
  // copy points its tables into its own.
  Sky(const Sky& o);
  Sky& operator=(const Sky& o);
  Sky(Sky&&) = default;
  Sky& operator=(Sky&&) = default;

  void Add(const rtcm::KeplerEphemeris& eph);
  void Add(const rtcm::GlonassEphemeris& eph);

  // The full GPS week when an ephemeris told it (a Galileo or BeiDou week,
  // or GLONASS's date), else none; it picks GPS-UTC for GLONASS's times.
  std::optional<int> Week() const { return week_; }

  // The satellite's position at GPS time `tow` (seconds of the week), or none
  // without an ephemeris within its validity.
  std::optional<Vec3> Position(rtcm::Constellation system, int prn, double tow) const;

  // Seen from `station` at reception time `tow`: the satellite's position at
  // transmission, in the Earth-fixed frame of reception.
  std::optional<Direction> Look(rtcm::Constellation system, int prn, double tow, const LocalFrame& station) const;

  // Whether the satellite has an ephemeris at all, valid or not.
  bool Has(rtcm::Constellation system, int prn) const;

  // False when the satellite's latest ephemeris says it is unhealthy (and
  // for a satellite without one).
  bool Healthy(rtcm::Constellation system, int prn) const;

  // Every satellite with an ephemeris: GPS, QZSS, Galileo and BeiDou by
  // (system, prn), then GLONASS by slot.
  template <typename F>
  void ForEach(F&& f) const {
    for (const auto& [key, eph] : kepler_) f(key.first, key.second);
    for (const auto& [slot, eph] : glonass_) f(rtcm::Constellation::kGLONASS, slot);
  }

 private:
  std::map<std::pair<rtcm::Constellation, int>, rtcm::KeplerEphemeris> kepler_;
  // Mutable: the integration carried on is a cache, not a change of state.
  mutable std::map<int, GlonassTrack> glonass_;
  // The maps' entries by system and number (a map's entries stay where they
  // are): the lookups run per satellite and epoch.
  static constexpr int kNumbers = 256;
  std::array<const rtcm::KeplerEphemeris*, static_cast<std::size_t>(rtcm::kConstellations) * kNumbers> keplerAt_{};
  std::array<GlonassTrack*, kNumbers> glonassAt_{};
  const rtcm::KeplerEphemeris* keplerOf(rtcm::Constellation system, int prn) const;
  GlonassTrack* glonassOf(int slot) const;
  void index();
  std::optional<int> week_;
};

}  // namespace orbit
