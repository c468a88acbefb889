// Decoders for the RTCM 3 messages that describe a reference station (1005,
// 1006, 1007, 1008, 1033) and for the header of the multiple signal messages
// (MSM, 1071-1137). Each takes a frame's payload (after the 3-byte header,
// without the CRC) and returns nothing when the payload is not that message or
// is too short for its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rtcm {

// 1005 and 1006: the antenna reference point.
struct StationPosition {
  int messageNumber = 0;
  int stationId = 0;
  int itrfYear = 0;
  // ECEF coordinates in units of 0.1 mm, as transmitted.
  std::int64_t x = 0, y = 0, z = 0;
  bool hasHeight = false;           // 1006 only
  std::uint32_t antennaHeight = 0;  // 0.1 mm
  bool gps = false, glonass = false, galileo = false;
};
std::optional<StationPosition> DecodeStationPosition(std::span<const std::uint8_t> payload);

// The station messages' unit of length, 0.1 mm, and a length in it as metres.
inline constexpr std::int64_t kStationUnitsPerMetre = 10'000;
inline double StationMetres(std::int64_t units) {
  return static_cast<double>(units) / static_cast<double>(kStationUnitsPerMetre);
}

// 1007, 1008 and 1033: what is at the station. Fields a message does not
// carry stay empty.
struct Descriptors {
  int messageNumber = 0;
  int stationId = 0;
  std::string antenna;
  int setupId = 0;
  std::string antennaSerial;
  std::string receiverType;
  std::string firmware;
  std::string receiverSerial;
};
std::optional<Descriptors> DecodeDescriptors(std::span<const std::uint8_t> payload);
// The same into `into`, whose strings keep their capacity from one message to
// the next; false (and `into` unspecified) where the other gives none.
bool DecodeDescriptors(std::span<const std::uint8_t> payload, Descriptors& into);

enum class Constellation { kGPS, kGLONASS, kGalileo, kSBAS, kQZSS, kBeiDou, kNavIC };
inline constexpr int kConstellations = 7;
std::string_view ConstellationName(Constellation c);

struct MSMHeader {
  int messageNumber = 0;
  Constellation system = Constellation::kGPS;
  int msm = 0;  // 1 to 7
  int stationId = 0;
  // The epoch field as sent: milliseconds of the week for GPS, Galileo,
  // BeiDou, QZSS, SBAS and NavIC; for GLONASS the day of week in the top 3
  // bits and the milliseconds of the day below.
  std::uint32_t epoch = 0;
  bool multipleMessage = false;
  int satellites = 0;  // bits set in the satellite mask
  int signals = 0;     // bits set in the signal mask
};
// True for 1071-1077, 1081-1087, ..., 1131-1137.
bool IsMSM(int messageNumber);
std::optional<MSMHeader> DecodeMSMHeader(std::span<const std::uint8_t> payload);

// A GLONASS epoch split into its day of week (0 Sunday .. 6, 7 unknown) and
// milliseconds of the day.
struct GlonassEpoch {
  int day = 0;
  std::uint32_t msOfDay = 0;
};
GlonassEpoch SplitGlonassEpoch(std::uint32_t epoch);

// Latitude and longitude in degrees, ellipsoidal height in metres on WGS-84.
struct Geodetic {
  double latitude = 0, longitude = 0, height = 0;
};
Geodetic ToWGS84(double x, double y, double z);

// A short name for the common message types; empty for the others.
std::string_view MessageName(int messageNumber);

}  // namespace rtcm
