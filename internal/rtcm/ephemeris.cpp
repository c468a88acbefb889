#include "internal/rtcm/ephemeris.h"

#include <cmath>

#include "internal/rtcm/bits.h"

namespace rtcm {

namespace {

constexpr double kPi = 3.14159265358979323846;  // the semicircle, as the ICDs fix it

int numberOf(std::span<const std::uint8_t> payload) {
  if (payload.size() < 2) return -1;
  return payload[0] * 16 + (payload[1] >> 4);
}

// A field times 2^exp.
double scaled(std::int64_t v, int exp) { return std::ldexp(static_cast<double>(v), exp); }
double semicircles(std::int64_t v, int exp) { return scaled(v, exp) * kPi; }

// The widths and scales (2^exp) of the fields each system lays out alike.
struct fieldLayout {
  int bits, exp;
};

// The clock block, in one order: toc, af2, af1, af0.
struct clockLayout {
  int tocBits;
  double tocScale;  // s per step
  fieldLayout af2, af1, af0;
};
constexpr clockLayout kGpsClock{16, 16, {8, -55}, {16, -43}, {22, -31}};  // and QZSS
constexpr clockLayout kGalileoClock{14, 60, {6, -59}, {21, -46}, {31, -34}};
constexpr clockLayout kBeiDouClock{17, 8, {11, -66}, {22, -50}, {24, -33}};

// The orbit block, in one order: Crs, Δn, M0, Cuc, e, Cus, √A, toe, Cic, Ω0,
// Cis, i0, Crc, ω, Ω̇. The systems differ in the harmonic corrections' and
// toe's widths and scales only.
struct orbitLayout {
  fieldLayout radial;   // Crs, Crc (m)
  fieldLayout angular;  // Cuc, Cus, Cic, Cis (rad)
  int toeBits;
  double toeScale;  // s per step
};
constexpr orbitLayout kGpsOrbit{{16, -5}, {16, -29}, 16, 16};  // and QZSS
constexpr orbitLayout kGalileoOrbit{{16, -5}, {16, -29}, 14, 60};
constexpr orbitLayout kBeiDouOrbit{{18, -6}, {18, -31}, 17, 8};

double field(Bits& b, fieldLayout f) { return scaled(b.S(f.bits), f.exp); }

void clockBlock(Bits& b, KeplerEphemeris& k, const clockLayout& l) {
  k.toc = static_cast<double>(b.U(l.tocBits)) * l.tocScale;
  k.af2 = field(b, l.af2);
  k.af1 = field(b, l.af1);
  k.af0 = field(b, l.af0);
}

void orbitBlock(Bits& b, KeplerEphemeris& k, const orbitLayout& l) {
  k.crs = field(b, l.radial);
  k.deltaN = semicircles(b.S(16), -43);
  k.m0 = semicircles(b.S(32), -31);
  k.cuc = field(b, l.angular);
  k.e = scaled(static_cast<std::int64_t>(b.U(32)), -33);
  k.cus = field(b, l.angular);
  k.sqrtA = scaled(static_cast<std::int64_t>(b.U(32)), -19);
  k.toe = static_cast<double>(b.U(l.toeBits)) * l.toeScale;
  k.cic = field(b, l.angular);
  k.omega0 = semicircles(b.S(32), -31);
  k.cis = field(b, l.angular);
  k.i0 = semicircles(b.S(32), -31);
  k.crc = field(b, l.radial);
  k.omega = semicircles(b.S(32), -31);
  k.omegaDot = semicircles(b.S(24), -43);
}

void gps(Bits& b, KeplerEphemeris& k) {
  k.prn = static_cast<int>(b.U(6));
  k.week = static_cast<int>(b.U(10));
  b.U(4 + 2);  // URA, codes on L2
  k.idot = semicircles(b.S(14), -43);
  k.iode = static_cast<int>(b.U(8));
  clockBlock(b, k, kGpsClock);
  k.iodc = static_cast<int>(b.U(10));
  orbitBlock(b, k, kGpsOrbit);
  k.tgd = scaled(b.S(8), -31);
  k.health = static_cast<int>(b.U(6));
  b.U(1 + 1);  // L2 P data flag, fit interval
}

void qzss(Bits& b, KeplerEphemeris& k) {
  k.prn = 192 + static_cast<int>(b.U(4));
  clockBlock(b, k, kGpsClock);
  k.iode = static_cast<int>(b.U(8));
  orbitBlock(b, k, kGpsOrbit);
  k.idot = semicircles(b.S(14), -43);
  b.U(2);  // codes on L2
  k.week = static_cast<int>(b.U(10));
  b.U(4);  // URA
  k.health = static_cast<int>(b.U(6));
  k.tgd = scaled(b.S(8), -31);
  k.iodc = static_cast<int>(b.U(10));
  b.U(1);  // fit interval
}

void galileo(Bits& b, KeplerEphemeris& k, bool inav) {
  k.prn = static_cast<int>(b.U(6));
  k.week = static_cast<int>(b.U(12));
  k.iode = static_cast<int>(b.U(10));
  b.U(8);  // SISA
  k.idot = semicircles(b.S(14), -43);
  clockBlock(b, k, kGalileoClock);
  orbitBlock(b, k, kGalileoOrbit);
  k.tgd = scaled(b.S(10), -32);  // BGD E5a/E1
  if (inav) {
    b.S(10);  // BGD E5b/E1
    const auto e5b = static_cast<int>(b.U(2 + 1));
    const auto e1b = static_cast<int>(b.U(2 + 1));
    k.health = e5b << 3 | e1b;
    b.U(2);
  } else {
    k.health = static_cast<int>(b.U(2 + 1));
    b.U(7);
  }
}

void beidou(Bits& b, KeplerEphemeris& k) {
  k.prn = static_cast<int>(b.U(6));
  k.week = static_cast<int>(b.U(13));
  b.U(4);  // URAI
  k.idot = semicircles(b.S(14), -43);
  k.iode = static_cast<int>(b.U(5));
  clockBlock(b, k, kBeiDouClock);
  k.iodc = static_cast<int>(b.U(5));
  orbitBlock(b, k, kBeiDouOrbit);
  k.tgd = static_cast<double>(b.S(10)) * 1e-10;  // TGD1, 0.1 ns
  b.S(10);                                       // TGD2
  k.health = static_cast<int>(b.U(1));
}

}  // namespace

std::optional<KeplerEphemeris> DecodeKeplerEphemeris(std::span<const std::uint8_t> payload) {
  const int number = numberOf(payload);
  Bits b(payload);
  KeplerEphemeris k;
  k.messageNumber = static_cast<int>(b.U(12));
  switch (number) {
    case 1019:
      k.system = Constellation::kGPS;
      gps(b, k);
      break;
    case 1044:
      k.system = Constellation::kQZSS;
      qzss(b, k);
      break;
    case 1045:
    case 1046:
      k.system = Constellation::kGalileo;
      galileo(b, k, number == 1046);
      break;
    case 1042:
      k.system = Constellation::kBeiDou;
      beidou(b, k);
      break;
    default:
      return std::nullopt;
  }
  if (b.Short()) return std::nullopt;
  return k;
}

std::optional<GlonassEphemeris> DecodeGlonassEphemeris(std::span<const std::uint8_t> payload) {
  if (numberOf(payload) != 1020) return std::nullopt;
  Bits b(payload);
  GlonassEphemeris g;
  b.U(12);
  g.slot = static_cast<int>(b.U(6));
  g.frequency = static_cast<int>(b.U(5)) - 7;
  b.U(1 + 1 + 2);  // almanac health and its availability, P1
  const auto hours = static_cast<int>(b.U(5));
  const auto minutes = static_cast<int>(b.U(6));
  const auto halves = static_cast<int>(b.U(1));
  g.tk = hours * 3600 + minutes * 60 + halves * 30;
  g.unhealthy = b.U(1) != 0;
  b.U(1);  // P2
  g.tb = static_cast<int>(b.U(7)) * 15 * 60;
  // Velocity, position and acceleration per axis, in km/s, km and km/s².
  for (int axis = 0; axis < 3; ++axis) {
    g.velocity[axis] = scaled(b.M(24), -20) * 1e3;
    g.position[axis] = scaled(b.M(27), -11) * 1e3;
    g.acceleration[axis] = scaled(b.M(5), -30) * 1e3;
  }
  b.U(1);  // P3
  g.gammaN = scaled(b.M(11), -40);
  b.U(2 + 1);  // P, ln (third string)
  g.tauN = scaled(b.M(22), -30);
  b.M(5);  // Δτn
  g.age = static_cast<int>(b.U(5));
  b.U(1 + 4);  // P4, FT
  const auto nt = static_cast<int>(b.U(11));
  b.U(2);  // M
  const bool additional = b.U(1) != 0;
  b.U(11);  // NA
  b.M(32);  // τc
  const auto n4 = static_cast<int>(b.U(5));
  b.M(22);     // τGPS
  b.U(1 + 7);  // ln (fifth string), reserved
  if (b.Short()) return std::nullopt;
  g.hasDate = additional && nt > 0 && n4 > 0;
  g.nt = nt;
  g.n4 = n4;
  return g;
}

}  // namespace rtcm
