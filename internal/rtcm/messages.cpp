/*
 * Turns raw RTCM payload bytes into station positions, descriptors and MSM headers, converts
 * Cartesian coordinates to geodetic ones, and names message numbers. Each decoder first peeks at
 * the message number, then reads the payload again from its first bit through a Bits reader, so
 * its reads must follow the transmitted field order exactly. Length is tested once, after the last
 * read, and a short payload discards the result.
 */
#include "internal/rtcm/messages.h"

#include <bit>
#include <cmath>

#include "internal/rtcm/bits.h"

namespace rtcm {

namespace {

// The number is the first 12 bits: bytes 0x3E 0xD0 give 62 * 16 + 13 = 1005. Under two bytes the
// -1 matches no message, so callers need no separate length check.
int numberOf(std::span<const std::uint8_t> payload) {
  if (payload.size() < 2) return -1;
  return payload[0] * 16 + (payload[1] >> 4);
}

}  // namespace

std::optional<StationPosition> DecodeStationPosition(std::span<const std::uint8_t> payload) {
  const int number = numberOf(payload);
  if (number != 1005 && number != 1006) return std::nullopt;
  Bits b(payload);
  StationPosition p;
  p.messageNumber = static_cast<int>(b.U(12));
  p.stationId = static_cast<int>(b.U(12));
  p.itrfYear = static_cast<int>(b.U(6));
  p.gps = b.U(1) != 0;
  p.glonass = b.U(1) != 0;
  p.galileo = b.U(1) != 0;
  // Read only to move past it; without this or the two-bit reads below, every later coordinate
  // would be shifted.
  b.U(1);  // reference-station indicator
  p.x = b.S(38);
  b.U(2);  // single-receiver oscillator indicator, reserved
  p.y = b.S(38);
  b.U(2);  // quarter-cycle indicator
  p.z = b.S(38);
  // A 1005 ends at z. hasHeight tells its absent height from a 1006 that sends zero.
  if (number == 1006) {
    p.hasHeight = true;
    p.antennaHeight = static_cast<std::uint32_t>(b.U(16));
  }
  // The reads add up to 152 bits (19 bytes) for 1005 and 168 bits (21 bytes) for 1006.
  if (b.Short()) return std::nullopt;
  return p;
}

std::optional<Descriptors> DecodeDescriptors(std::span<const std::uint8_t> payload) {
  Descriptors d;
  if (!DecodeDescriptors(payload, d)) return std::nullopt;
  return d;
}

// A wrong number returns before d is touched, but a payload that runs short has already
// overwritten part of it.
bool DecodeDescriptors(std::span<const std::uint8_t> payload, Descriptors& d) {
  const int number = numberOf(payload);
  if (number != 1007 && number != 1008 && number != 1033) return false;
  Bits b(payload);
  d.messageNumber = static_cast<int>(b.U(12));
  d.stationId = static_cast<int>(b.U(12));
  b.Text(d.antenna);
  d.setupId = static_cast<int>(b.U(8));
  // d may still hold an earlier message: a 1007 decoded after a 1033 would otherwise keep the old
  // receiver's strings.
  d.antennaSerial.clear();
  d.receiverType.clear();
  d.firmware.clear();
  d.receiverSerial.clear();
  // The layouts nest: 1007 stops at the setup ID, 1008 adds the antenna serial, and 1033 adds the
  // three receiver strings after that.
  if (number != 1007) b.Text(d.antennaSerial);
  if (number == 1033) {
    b.Text(d.receiverType);
    b.Text(d.firmware);
    b.Text(d.receiverSerial);
  }
  return !b.Short();
}

std::string_view ConstellationName(Constellation c) {
  switch (c) {
    case Constellation::kGPS:
      return "GPS";
    case Constellation::kGLONASS:
      return "GLONASS";
    case Constellation::kGalileo:
      return "Galileo";
    case Constellation::kSBAS:
      return "SBAS";
    case Constellation::kQZSS:
      return "QZSS";
    case Constellation::kBeiDou:
      return "BeiDou";
    case Constellation::kNavIC:
      return "NavIC";
  }
  return "?";
}

// The last-digit test drops the gaps between systems, such as 1078 to 1080. Code that derives a
// system or table index from the number relies on this check.
bool IsMSM(int n) { return n >= 1071 && n <= 1137 && n % 10 >= 1 && n % 10 <= 7; }

std::optional<MSMHeader> DecodeMSMHeader(std::span<const std::uint8_t> payload) {
  const int number = numberOf(payload);
  if (!IsMSM(number)) return std::nullopt;
  Bits b(payload);
  MSMHeader h;
  h.messageNumber = static_cast<int>(b.U(12));
  // Depends on the enumerators' order: 1094 gives (1094 - 1070) / 10 = 2, Galileo, and MSM type 4.
  h.system = static_cast<Constellation>((number - 1070) / 10);
  h.msm = number % 10;
  h.stationId = static_cast<int>(b.U(12));
  h.epoch = static_cast<std::uint32_t>(b.U(30));
  h.multipleMessage = b.U(1) != 0;
  // IODS, reserved, clock steering, external clock, smoothing, interval.
  b.U(3 + 7 + 2 + 2 + 1 + 3);
  h.satellites = std::popcount(b.U(64));
  h.signals = std::popcount(static_cast<std::uint32_t>(b.U(32)));
  // Covers the 169 bits up to the end of the signal mask; a message cut off later still yields its
  // header.
  if (b.Short()) return std::nullopt;
  return h;
}

GlonassEpoch SplitGlonassEpoch(std::uint32_t epoch) {
  // The milliseconds are not range-checked: 27 bits can hold more than a day's 86,400,000, so
  // callers must test that.
  return {static_cast<int>(epoch >> 27 & 7), epoch & ((1u << 27) - 1)};
}

// Takes metres, so station coordinates must first pass through StationMetres.
Geodetic ToWGS84(double x, double y, double z) {
  constexpr double a = 6378137.0;
  constexpr double f = 1 / 298.257223563;
  constexpr double e2 = f * (2 - f);
  constexpr double pi = 3.14159265358979323846;
  const double p = std::hypot(x, y);
  // The height from whichever of p and z is better conditioned at this
  // latitude: cos(lat) vanishes at the poles, sin(lat) at the equator.
  auto height = [&](double lat) {
    const double s = std::sin(lat);
    const double n = a / std::sqrt(1 - e2 * s * s);
    // Solves p = (n + h) cos(lat) or z = (n (1 - e2) + h) sin(lat) for h. Switching at 45 degrees
    // keeps the divisor's magnitude at about 0.7 or more.
    return std::abs(lat) < pi / 4 ? p / std::cos(lat) - n : z / s - n * (1 - e2);
  };
  Geodetic g;
  g.longitude = std::atan2(y, x) * 180 / pi;
  // At the Earth's centre n + height(lat) would be zero and the iteration would produce NaN, so
  // latitude and height stay 0.
  if (p == 0 && z == 0) return g;
  // Fixed-point iteration on the latitude: near the surface each step gains
  // about three digits, so a few steps reach far below 0.1 mm.
  double lat = std::atan2(z, p * (1 - e2));
  for (int i = 0; i < 8; ++i) {
    const double s = std::sin(lat);
    const double n = a / std::sqrt(1 - e2 * s * s);
    // With zero height this reduces to the starting guess, which is exact on the ellipsoid. At the
    // poles p is 0 and atan2 still gives 90 degrees either way.
    lat = std::atan2(z, p * (1 - e2 * n / (n + height(lat))));
  }
  g.latitude = lat * 180 / pi;
  g.height = height(lat);
  return g;
}

std::string_view MessageName(int n) {
  switch (n) {
    case 1001:
      return "GPS L1 observations";
    case 1002:
      return "GPS L1 observations, extended";
    case 1003:
      return "GPS L1/L2 observations";
    case 1004:
      return "GPS L1/L2 observations, extended";
    case 1005:
      return "station position";
    case 1006:
      return "station position and antenna height";
    case 1007:
      return "antenna descriptor";
    case 1008:
      return "antenna descriptor and serial";
    case 1009:
      return "GLONASS L1 observations";
    case 1010:
      return "GLONASS L1 observations, extended";
    case 1011:
      return "GLONASS L1/L2 observations";
    case 1012:
      return "GLONASS L1/L2 observations, extended";
    case 1013:
      return "system parameters";
    case 1019:
      return "GPS ephemeris";
    case 1020:
      return "GLONASS ephemeris";
    case 1033:
      return "receiver and antenna descriptors";
    case 1042:
      return "BeiDou ephemeris";
    case 1044:
      return "QZSS ephemeris";
    case 1045:
      return "Galileo F/NAV ephemeris";
    case 1046:
      return "Galileo I/NAV ephemeris";
    case 1230:
      return "GLONASS code-phase biases";
    default:
      break;
  }
  if (IsMSM(n)) {
    static constexpr std::string_view names[kConstellations][7] = {
        {"GPS MSM1", "GPS MSM2", "GPS MSM3", "GPS MSM4", "GPS MSM5", "GPS MSM6", "GPS MSM7"},
        {"GLONASS MSM1", "GLONASS MSM2", "GLONASS MSM3", "GLONASS MSM4", "GLONASS MSM5", "GLONASS MSM6",
         "GLONASS MSM7"},
        {"Galileo MSM1", "Galileo MSM2", "Galileo MSM3", "Galileo MSM4", "Galileo MSM5", "Galileo MSM6",
         "Galileo MSM7"},
        {"SBAS MSM1", "SBAS MSM2", "SBAS MSM3", "SBAS MSM4", "SBAS MSM5", "SBAS MSM6", "SBAS MSM7"},
        {"QZSS MSM1", "QZSS MSM2", "QZSS MSM3", "QZSS MSM4", "QZSS MSM5", "QZSS MSM6", "QZSS MSM7"},
        {"BeiDou MSM1", "BeiDou MSM2", "BeiDou MSM3", "BeiDou MSM4", "BeiDou MSM5", "BeiDou MSM6", "BeiDou MSM7"},
        {"NavIC MSM1", "NavIC MSM2", "NavIC MSM3", "NavIC MSM4", "NavIC MSM5", "NavIC MSM6", "NavIC MSM7"},
    };
    // IsMSM keeps both indices within 0 to 6: 1094 picks row 2, column 3, "Galileo MSM4". Rows
    // must stay in Constellation order.
    return names[(n - 1070) / 10][n % 10 - 1];
  }
  if (n >= 4001 && n <= 4095) return "proprietary";
  return {};
}

}  // namespace rtcm
