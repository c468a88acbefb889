// C/N0 as scan and monitor show it: the per-constellation and per-satellite
// lines and the JSON of scan::Signals, written once so the two commands agree.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/scan/signals.h"

namespace report {

// One line per constellation seen: satellites, signals and C/N0
// min/median/max over every epoch (lastEpoch: over the last one).
std::vector<std::string> SignalSystemLines(const scan::Signals& s, bool lastEpoch);
// One line per satellite: each signal's code and mean C/N0.
std::vector<std::string> SignalSatelliteLines(const scan::Signals& s);

// [{"system","satellites","signals","cn0_min","cn0_median","cn0_max"}] over
// every epoch; C/N0 null when no cell had one.
nlohmann::json SignalSystemsJSON(const scan::Signals& s);
// [{"system","prn","signal","signal_id","epochs","cn0_mean","cn0_min","cn0_max"}]
// by constellation, satellite and signal ID.
nlohmann::json SignalTableJSON(const scan::Signals& s);
// {"epochs","first","last","span_s","last_complete","incomplete"}: first
// and last in seconds of the GPS week, null without epochs.
nlohmann::json EpochTimeJSON(const scan::Signals& s);

}  // namespace report
