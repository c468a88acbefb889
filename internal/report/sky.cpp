/*
 * Turns a scan::SkyWatch into JSON and text for the reports, and reads a position given as text.
 * ParsePosition stands apart: it splits on commas, checks the fields and their ranges, and returns
 * either a converted vector or an error beside a default one. The other public functions only read
 * the watch they are given and keep no state, so their order doesn't matter. A track without
 * samples counts as absent both in SkyJSON and in the satellite count of SkyLines.
 */
#include "internal/report/sky.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "internal/rtcm/msm.h"
#include "internal/text/format.h"

namespace report {

namespace {

using nlohmann::json;

// Halves go away from zero: 12.25 becomes 12.3 and -12.25 becomes -12.3.
double tenth(double v) { return std::round(v * 10) / 10; }

// A whole decimal number, nothing before or after it.
std::optional<double> number(std::string_view s) {
  // strtod needs a terminated string, which a string_view into the middle of the option text can't
  // give.
  const std::string copy(s);
  // strtod skips leading blanks by itself, so spaces, tabs and newlines have to be refused
  // beforehand.
  if (copy.empty() || copy.find_first_of(" \t\n") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  // Parsing must reach the end, so "12x" fails. The finite check turns down "inf", "nan" and
  // overflow such as "1e999".
  if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// fmod keeps the sign of its argument, hence the correction: -10 stays -10 and becomes 350, while
// 370 becomes 10.
double wrapped(double az) {
  az = std::fmod(az, 360);
  return az < 0 ? az + 360 : az;
}

}  // namespace

std::pair<orbit::Vec3, errs::Error> ParsePosition(std::string_view text) {
  std::vector<std::optional<double>> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    // The field after the last comma is parsed as well, so "1,2," gives three parts, the last one
    // empty and therefore invalid.
    parts.push_back(number(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  const auto bad = [](std::string why) { return std::pair{orbit::Vec3{}, errs::Error::New(std::move(why))}; };
  // The count is tested first, as the later tests and the range checks below index and dereference
  // three parts.
  if (parts.size() != 3 || !parts[0] || !parts[1] || !parts[2]) return bad("want LAT,LON,H in degrees and metres");
  if (std::abs(*parts[0]) > 90) return bad("latitude beyond ±90°");
  if (std::abs(*parts[1]) > 180) return bad("longitude beyond ±180°");
  if (std::abs(*parts[2]) > 100000) return bad("height beyond ±100 km");
  return {orbit::FromGeodetic(*parts[0], *parts[1], *parts[2]), errs::Error()};
}

json SkyJSON(const scan::SkyWatch& sky) {
  json out = json::array();
  for (const scan::SkyTrack* t : sky.Tracks()) {
    if (t->samples.empty()) continue;
    json track = json::array(), unobserved = json::array();
    for (const scan::SkySample& s : t->samples) {
      track.push_back({s.tow, tenth(s.azimuth), tenth(s.elevation)});
      // An unobserved sample stays in the track too; this list only marks its time.
      if (!s.observed) unobserved.push_back(s.tow);
    }
    out.push_back({{"system", std::string(rtcm::ConstellationName(t->system))},
                   {"prn", scan::RinexNumber(t->system, t->satellite)},
                   {"track", std::move(track)},
                   {"unobserved", std::move(unobserved)}});
  }
  return out;
}

json CN0ByElevationJSON(const scan::SkyWatch& sky) {
  json out = json::array();
  for (const scan::CN0ByElevation* c : sky.CN0()) {
    json bins = json::array();
    for (int i = 0; i < scan::kElevationBins; ++i) {
      const scan::CN0Bin& b = c->bins[static_cast<std::size_t>(i)];
      // Skipping empty bins comes before the median is dereferenced, and keeps them out of the
      // output.
      if (b.count == 0) continue;
      bins.push_back({{"elevation", i * scan::kElevationBinDeg}, {"cells", b.count}, {"cn0_median", *b.Median()}});
    }
    out.push_back({{"system", std::string(rtcm::ConstellationName(c->system))},
                   {"signal", std::string(rtcm::SignalCode(c->system, c->signal))},
                   {"signal_id", c->signal},
                   {"bins", std::move(bins)}});
  }
  return out;
}

json HiddenJSON(const scan::SkyWatch& sky) {
  json out = json::array();
  for (const scan::HiddenSector& h : sky.Hidden()) {
    out.push_back({{"sector", h.sector}, {"below_deg", h.belowDeg}, {"satellites", h.satellites}});
  }
  return out;
}

std::vector<std::string> SkyLines(const scan::SkyWatch& sky) {
  std::size_t satellites = 0;
  for (const scan::SkyTrack* t : sky.Tracks()) satellites += t->samples.empty() ? 0 : 1;
  // Without this return, a run with no tracks would reach the closing line below and claim full
  // tracking.
  if (satellites == 0) return {};
  std::vector<std::string> lines{text::Sprintf("%zu satellites above the horizon from %llu ephemerides", satellites,
                                               static_cast<unsigned long long>(sky.Ephemerides()))};
  const std::vector<scan::HiddenSector> hidden = sky.Hidden();
  for (const scan::HiddenSector& h : hidden) {
    lines.push_back(text::Sprintf("azimuth %d–%d°: nothing tracked below %d°, %d satellite%s lost", h.sector,
                                  h.sector + scan::kSectorDeg, h.belowDeg, h.satellites, h.satellites == 1 ? "" : "s"));
  }
  if (hidden.empty()) lines.push_back("every healthy satellite predicted above 10° was tracked");
  return lines;
}

std::string SkyRangeText(const scan::SkyWatch& sky, rtcm::Constellation system, int satellite) {
  const scan::SkyTrack* t = sky.Track(system, satellite);
  // Tests the pointer before the flag, since the lookup can give null.
  if (!t || !t->seen) return "";
  // Limits are wrapped one by one, so a range across north prints its larger number first: 350 to
  // 370 reads "az 350.0-10.0°".
  return text::Sprintf("az %.1f-%.1f° el %.1f-%.1f°", wrapped(t->minAzimuth), wrapped(t->maxAzimuth), t->minElevation,
                       t->maxElevation);
}

}  // namespace report
