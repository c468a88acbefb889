// GGA, the fix a receiver reports: what relay reads back from a rover's
// port, and the sentence it sends a caster that computes corrections for a
// position it is given.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace nmea {

// The kinds of fix an operator tells apart, weakest first, so that
// "at least float" is a comparison.
enum class Fix { kNone, kSingle, kDGNSS, kFloat, kFixed };

// GGA's quality digit as a kind of fix: 1 and 3 (PPS) single, 2 and 9 (SBAS)
// DGNSS, 5 float, 4 fixed; 0 and the rest (estimated, manual, simulated) no
// fix, since nothing measured stands behind them.
Fix FixOfQuality(int quality);
// "no fix", "single", "DGNSS", "float", "fixed".
std::string_view FixName(Fix f);
// The names rules take: none, single, dgnss, float, fixed (any case).
std::optional<Fix> FixNamed(std::string_view name);

struct GGA {
  int quality = 0;  // as sent
  Fix fix = Fix::kNone;
  int satellites = 0;
  std::optional<double> ageS;  // age of the corrections, when sent
  std::optional<int> station;  // the reference station's ID, when sent
};

// A GGA of any talker ("$GPGGA,...*hh", "$GNGGA,...", line end optional) as
// Reader reports it, its checksum already checked; none for another
// sentence or a GGA without a quality digit.
std::optional<GGA> ParseGGA(std::string_view sentence);

// A GGA sentence for a position that is given rather than measured (quality
// 1), at UTC time `t`, with its checksum and CR LF. lat, lon in degrees,
// height in metres above the ellipsoid.
std::string MakeGGA(double latDeg, double lonDeg, double heightM, std::chrono::system_clock::time_point t);

}  // namespace nmea
