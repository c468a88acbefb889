// A station that sees a real sky: the broadcast ephemerides of a recording,
// sent again as the frames they came in, and the satellites they put above
// the horizon at the station, less those an obstruction hides.
//
// The orbits come from the product's own decoder and orbit model
// (internal/rtcm, internal/orbit), unlike the simulator's frame builders:
// what the end-to-end obstruction test checks is the hidden-sector logic,
// not the orbits, which scripts/check-sky.sh checks against an independent
// decoder.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "cmd/orvello-rxsim/options.h"
#include "cmd/orvello-rxsim/packets.h"
#include "internal/errs/errs.h"
#include "internal/orbit/orbit.h"

namespace rxsim {

// Whether a satellite in that direction (degrees) is observed: above the
// horizon and not behind any obstruction.
bool Observable(double azimuthDeg, double elevationDeg, const std::vector<Obstruction>& obstructions);

// The C/N0 (dB-Hz) of a satellite's first signal at that elevation: 32 at
// the horizon, 50 at the zenith.
int CN0AtElevation(double elevationDeg);

struct EphemerisFrame {
  int number = 0;  // 1019, 1020, ...
  rtcm::Constellation system = rtcm::Constellation::kGPS;
  int prn = 0;
  Bytes frame;  // whole, as recorded
};

// What a recording gives a simulated station.
struct Ephemerides {
  std::vector<EphemerisFrame> frames;  // each satellite's first ephemeris, in recorded order
  orbit::Sky orbits;                   // the same ephemerides, decoded
  // Milliseconds since the GPS time origin of the recording's first
  // observation (a GPS MSM), or of its first GPS, Galileo or BeiDou
  // ephemeris's reference time without one; a whole second. The week is the
  // ephemerides' own when one told it.
  std::int64_t startGPSMs = 0;
  // The recording's station (its first 1005/1006), ECEF metres: where the
  // simulated one stands unless told, under the sky the ephemerides cover.
  std::optional<std::array<double, 3>> stationECEF;
  // Each GLONASS satellite's frequency channel (-7..+6) by slot, as its
  // 1020 gives it.
  std::map<int, int> glonassChannels;
};

// Reads the ephemeris frames (1019, 1020, 1042, 1044, 1045, 1046) of a
// recording; an error when it holds none or no time to start from.
std::pair<Ephemerides, errs::Error> ReadEphemerides(const Bytes& recording);

// The satellites of one constellation a station sees at one epoch.
struct Observed {
  std::vector<int> sats;  // MSM satellite IDs, ascending
  std::vector<double> rangeMs;
  std::vector<double> rateMsPerS;
  std::vector<int> cn0;  // of the first signal, per satellite
};
// system: 'G', 'R', 'E', 'J' or 'C'; QZSS's satellite IDs 1-10 are PRNs
// 193-202.
Observed ObservedAt(const Ephemerides& eph, char system, std::int64_t gpsMs, const Station& st,
                    const std::vector<Obstruction>& obstructions);

}  // namespace rxsim
