// NMEA 0183 sentences a receiver sends out of the box: GGA, RMC, GSA, GSV.
// Composed here apart from the product's NMEA reader on purpose, as the ALS
// and RTCM builders in packets.h are: a second reading of the format.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/orvello-rxsim/station.h"

namespace rxsim {

// "$" body "*" checksum CR LF; the checksum is the XOR of the body's bytes.
std::string NMEASentence(std::string_view body);

struct NMEAOut {
  std::string address;  // talker and type, e.g. "GPGSV"
  std::string text;     // the whole sentence
};

// The fix a receiver reports: GGA's quality (1 single, 4 fixed, 5 float),
// age of the corrections and their station, and RMC's mode to match.
struct NMEAFix {
  int quality = 1;
  std::optional<double> ageS;  // seconds since the last correction; none without
  std::optional<int> station;  // reference station ID, given with ageS
};

// The sentences of one epoch at unixMs for a receiver standing still at llh
// (degrees, degrees, metres) and tracking the sky's satellites, in the order
// of types. GGA, RMC and GSA go out as GN (GSA once per constellation, with
// its system ID); GSV per constellation as GP, GL, GA and GB.
std::vector<NMEAOut> NMEAEpoch(const std::vector<std::string>& types, std::int64_t unixMs,
                               const std::array<double, 3>& llh, const Sky& sky, const NMEAFix& fix = {});

}  // namespace rxsim
