#include "internal/orbit/orbit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orbit {

namespace {

using rtcm::Constellation;

// PZ-90's figures for GLONASS's equations of motion.
constexpr double kGlonassGM = 398600.4418e9;
constexpr double kGlonassAe = 6378136.0;
constexpr double kGlonassJ2 = 1082625.75e-9;
constexpr double kGlonassOmegaE = 7.292115e-5;
// Moscow time, GLONASS's scale, runs 3 h ahead of UTC.
constexpr double kMoscowOffset = 3 * 3600;
constexpr double kDay = 86400;

// Position then velocity.
using State = std::array<double, 6>;

State derivative(const State& s, const double (&lunisolar)[3]) {
  const double x = s[0], y = s[1], z = s[2];
  const double r2 = x * x + y * y + z * z, r = std::sqrt(r2), r3 = r2 * r;
  const double mu = kGlonassGM / r3;
  // The oblateness term, 3/2 J2 GM ae² / r⁵.
  const double j = 1.5 * kGlonassJ2 * kGlonassGM * kGlonassAe * kGlonassAe / (r3 * r2);
  const double zz = 5 * z * z / r2;
  const double w2 = kGlonassOmegaE * kGlonassOmegaE;
  return {s[3],
          s[4],
          s[5],
          -mu * x - j * x * (1 - zz) + w2 * x + 2 * kGlonassOmegaE * s[4] + lunisolar[0],
          -mu * y - j * y * (1 - zz) + w2 * y - 2 * kGlonassOmegaE * s[3] + lunisolar[1],
          -mu * z - j * z * (3 - zz) + lunisolar[2]};
}

State advance(const State& s, double h, const double (&lunisolar)[3]) {
  auto plus = [](const State& a, const State& d, double f) {
    State out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] + d[i] * f;
    return out;
  };
  const State k1 = derivative(s, lunisolar);
  const State k2 = derivative(plus(s, k1, h / 2), lunisolar);
  const State k3 = derivative(plus(s, k2, h / 2), lunisolar);
  const State k4 = derivative(plus(s, k3, h), lunisolar);
  State out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = s[i] + h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
  return out;
}

// Seconds of the GLONASS ephemeris's tb to GPS time `tow`, taken to the
// nearest day: the message carries only a time of day.
double sinceTb(const rtcm::GlonassEphemeris& eph, double tow, int leap) {
  double d = std::fmod(tow - leap + kMoscowOffset - eph.tb, kDay);
  if (d < -kDay / 2) d += kDay;
  if (d >= kDay / 2) d -= kDay;
  return d;
}

}  // namespace

SystemConstants ConstantsOf(Constellation system) {
  switch (system) {
    case Constellation::kGalileo:
      return {3.986004418e14, 7.2921151467e-5};
    case Constellation::kBeiDou:
      return {3.986004418e14, 7.292115e-5};
    case Constellation::kGLONASS:
      return {kGlonassGM, kGlonassOmegaE};
    default:  // GPS and QZSS
      return {3.986005e14, 7.2921151467e-5};
  }
}

double SinceInWeek(double t, double ref) {
  double d = t - ref;
  while (d >= kWeek / 2) d -= kWeek;
  while (d < -kWeek / 2) d += kWeek;
  return d;
}

bool IsBeiDouGEO(int prn) { return (prn >= 1 && prn <= 5) || (prn >= 59 && prn <= 63); }

Vec3 KeplerPosition(const rtcm::KeplerEphemeris& eph, double tk) {
  const SystemConstants c = ConstantsOf(eph.system);
  const double a = eph.sqrtA * eph.sqrtA;
  const double n = std::sqrt(c.gm / (a * a * a)) + eph.deltaN;
  const double m = eph.m0 + n * tk;
  double e = m;
  for (int i = 0; i < 30; ++i) {
    const double step = (e - eph.e * std::sin(e) - m) / (1 - eph.e * std::cos(e));
    e -= step;
    if (std::abs(step) < 1e-14) break;
  }
  const double nu = std::atan2(std::sqrt(1 - eph.e * eph.e) * std::sin(e), std::cos(e) - eph.e);
  const double phi = nu + eph.omega;
  const double s2 = std::sin(2 * phi), c2 = std::cos(2 * phi);
  const double u = phi + eph.cus * s2 + eph.cuc * c2;
  const double r = a * (1 - eph.e * std::cos(e)) + eph.crs * s2 + eph.crc * c2;
  const double i = eph.i0 + eph.idot * tk + eph.cis * s2 + eph.cic * c2;
  const double xp = r * std::cos(u), yp = r * std::sin(u);
  const bool geo = eph.system == Constellation::kBeiDou && IsBeiDouGEO(eph.prn);
  // A geostationary BeiDou satellite's node is kept in inertial space; its
  // frame is turned by -5° about x and by the Earth's rotation since toe.
  const double node = eph.omega0 + (eph.omegaDot - (geo ? 0 : c.omegaE)) * tk - c.omegaE * eph.toe;
  const double sn = std::sin(node), cn = std::cos(node), ci = std::cos(i), si = std::sin(i);
  const Vec3 p{xp * cn - yp * ci * sn, xp * sn + yp * ci * cn, yp * si};
  if (!geo) return p;
  const double tilt = -5 * kPi / 180, st = std::sin(tilt), ct = std::cos(tilt);
  const double turn = c.omegaE * tk, so = std::sin(turn), co = std::cos(turn);
  return {p.x * co + p.y * so * ct + p.z * so * st, -p.x * so + p.y * co * ct + p.z * co * st, -p.y * st + p.z * ct};
}

namespace {

State integrate(State s, double t, double step, const double (&lunisolar)[3]) {
  const double dir = t < 0 ? -1 : 1;
  for (double left = std::abs(t); left > 1e-9;) {
    const double h = left < step ? left : step;
    s = advance(s, dir * h, lunisolar);
    left -= h;
  }
  return s;
}

State initial(const rtcm::GlonassEphemeris& eph) {
  return {eph.position[0], eph.position[1], eph.position[2], eph.velocity[0], eph.velocity[1], eph.velocity[2]};
}

}  // namespace

Vec3 GlonassPosition(const rtcm::GlonassEphemeris& eph, double t, double step) {
  const State s = integrate(initial(eph), t, step, eph.acceleration);
  return {s[0], s[1], s[2]};
}

GlonassTrack::GlonassTrack(const rtcm::GlonassEphemeris& eph) : eph_(eph) {
  const State s = initial(eph);
  std::copy(s.begin(), s.end(), state_);
}

Vec3 GlonassTrack::Position(double t) {
  // From the nearer of tb and the last time asked for.
  State s;
  double from = at_;
  if (std::abs(t - at_) < std::abs(t)) {
    std::copy(std::begin(state_), std::end(state_), s.begin());
  } else {
    s = initial(eph_);
    from = 0;
  }
  s = integrate(s, t - from, 60, eph_.acceleration);
  at_ = t;
  std::copy(s.begin(), s.end(), state_);
  return {s[0], s[1], s[2]};
}

int LeapSeconds(int gpsWeek) {
  // The GPS week in which each leap second took effect, and GPS-UTC after it.
  static constexpr std::pair<int, int> kTable[] = {{1930, 18}, {1851, 17}, {1695, 16}, {1512, 15}, {1356, 14}};
  for (const auto& [week, leap] : kTable) {
    if (gpsWeek >= week) return leap;
  }
  return 13;
}

const rtcm::KeplerEphemeris* Sky::keplerOf(Constellation system, int prn) const {
  const auto c = static_cast<std::size_t>(system);
  if (c >= static_cast<std::size_t>(rtcm::kConstellations) || prn < 0 || prn >= kNumbers) {
    const auto it = kepler_.find({system, prn});
    return it == kepler_.end() ? nullptr : &it->second;
  }
  return keplerAt_[c * kNumbers + static_cast<std::size_t>(prn)];
}

GlonassTrack* Sky::glonassOf(int slot) const {
  if (slot < 0 || slot >= kNumbers) {
    const auto it = glonass_.find(slot);
    return it == glonass_.end() ? nullptr : &it->second;
  }
  return glonassAt_[static_cast<std::size_t>(slot)];
}

Sky::Sky(const Sky& o) : kepler_(o.kepler_), glonass_(o.glonass_), week_(o.week_) { index(); }

Sky& Sky::operator=(const Sky& o) {
  if (this == &o) return *this;
  kepler_ = o.kepler_;
  glonass_ = o.glonass_;
  week_ = o.week_;
  index();
  return *this;
}

void Sky::index() {
  keplerAt_.fill(nullptr);
  glonassAt_.fill(nullptr);
  for (const auto& [key, eph] : kepler_) {
    const auto c = static_cast<std::size_t>(key.first);
    if (c < static_cast<std::size_t>(rtcm::kConstellations) && key.second >= 0 && key.second < kNumbers) {
      keplerAt_[c * kNumbers + static_cast<std::size_t>(key.second)] = &eph;
    }
  }
  for (auto& [slot, track] : glonass_) {
    if (slot >= 0 && slot < kNumbers) glonassAt_[static_cast<std::size_t>(slot)] = &track;
  }
}

void Sky::Add(const rtcm::KeplerEphemeris& eph) {
  const rtcm::KeplerEphemeris& in = kepler_[{eph.system, eph.prn}] = eph;
  const auto c = static_cast<std::size_t>(eph.system);
  if (c < static_cast<std::size_t>(rtcm::kConstellations) && eph.prn >= 0 && eph.prn < kNumbers) {
    keplerAt_[c * kNumbers + static_cast<std::size_t>(eph.prn)] = &in;
  }
  if (eph.system == Constellation::kGalileo) week_ = eph.week + 1024;
  if (eph.system == Constellation::kBeiDou) week_ = eph.week + 1356;
}

void Sky::Add(const rtcm::GlonassEphemeris& eph) {
  GlonassTrack& in = glonass_.insert_or_assign(eph.slot, GlonassTrack(eph)).first->second;
  if (eph.slot >= 0 && eph.slot < kNumbers) glonassAt_[static_cast<std::size_t>(eph.slot)] = &in;
  // Days from the GPS epoch (1980-01-06) to 1996-01-01, where GLONASS's
  // four-year intervals start.
  if (eph.hasDate && !week_) week_ = (5839 + (eph.n4 - 1) * 1461 + (eph.nt - 1)) / 7;
}

bool Sky::Has(Constellation system, int prn) const {
  return system == Constellation::kGLONASS ? glonassOf(prn) != nullptr : keplerOf(system, prn) != nullptr;
}

bool Sky::Healthy(Constellation system, int prn) const {
  if (system == Constellation::kGLONASS) {
    const GlonassTrack* g = glonassOf(prn);
    return g && !g->Ephemeris().unhealthy;
  }
  const rtcm::KeplerEphemeris* k = keplerOf(system, prn);
  return k && k->health == 0;
}

std::optional<Vec3> Sky::Position(Constellation system, int prn, double tow) const {
  if (system == Constellation::kGLONASS) {
    GlonassTrack* g = glonassOf(prn);
    if (!g) return std::nullopt;
    // Without a week told, the current era's figure (since 2017).
    const double tk = sinceTb(g->Ephemeris(), tow, week_ ? LeapSeconds(*week_) : LeapSeconds(1930));
    if (std::abs(tk) > kGlonassValidity) return std::nullopt;
    return g->Position(tk);
  }
  const rtcm::KeplerEphemeris* k = keplerOf(system, prn);
  if (!k) return std::nullopt;
  const double t = system == Constellation::kBeiDou ? tow - kBeiDouOffset : tow;
  const double tk = SinceInWeek(t, k->toe);
  if (std::abs(tk) > kKeplerValidity) return std::nullopt;
  return KeplerPosition(*k, tk);
}

std::optional<Direction> Sky::Look(Constellation system, int prn, double tow, const LocalFrame& frame) const {
  const Vec3& station = frame.Station();
  const double omegaE = ConstantsOf(Constellation::kGPS).omegaE;
  // The transmission time from a fixed guess of the travel: the true one is
  // within 20 ms of it for a medium orbit (50 ms for a geostationary one,
  // which hardly moves over the Earth), so the point differs by under 80 m,
  // a fifth of a thousandth of a degree from the ground. One orbit
  // evaluation per direction instead of two.
  constexpr double kGuess = 0.075;
  const auto p = Position(system, prn, tow - kGuess);
  if (!p) return std::nullopt;
  // The Earth turns while the signal travels: the transmission point in the
  // frame of reception.
  const double travel = std::hypot(p->x - station.x, p->y - station.y, p->z - station.z) / kSpeedOfLight;
  const double a = omegaE * travel, ca = std::cos(a), sa = std::sin(a);
  return frame.Look({p->x * ca + p->y * sa, -p->x * sa + p->y * ca, p->z});
}

}  // namespace orbit
