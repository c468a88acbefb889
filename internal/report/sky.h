// The sky as scan shows it: the JSON of scan::SkyWatch's tracks and C/N0 by
// elevation, the direction ranges of scan -sats, and the -position option.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/errs/errs.h"
#include "internal/orbit/geodesy.h"
#include "internal/scan/sky.h"

namespace report {

// "LAT,LON,H": degrees north and east, metres above the WGS-84 ellipsoid.
std::pair<orbit::Vec3, errs::Error> ParsePosition(std::string_view text);

// [{"system","prn","track":[[TOW,AZ,EL],...],"unobserved":[TOW,...]}]: the
// satellites above the horizon at some sample, angles to 0.1°.
nlohmann::json SkyJSON(const scan::SkyWatch& sky);
// [{"system","signal","signal_id","bins":[{"elevation","cells","cn0_median"}]}]
// with the bins that had a cell.
nlohmann::json CN0ByElevationJSON(const scan::SkyWatch& sky);
// [{"sector","below_deg","satellites"}]: what the site hides, by azimuth.
nlohmann::json HiddenJSON(const scan::SkyWatch& sky);
// The text report's Sky section (no lines without a track): how many
// satellites were above the horizon, then one line per obstructed sector.
std::vector<std::string> SkyLines(const scan::SkyWatch& sky);
// "az 120.3-141.0° el 10.2-35.9°" over the epochs a satellite was observed
// in; empty when no direction was known.
std::string SkyRangeText(const scan::SkyWatch& sky, rtcm::Constellation system, int satellite);

}  // namespace report
