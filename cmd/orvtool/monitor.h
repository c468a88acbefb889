// `orvtool monitor`: a live, frame-aware view of what the receiver sends.
// Its statistics and its live run are internal/monitor; this is the
// command: its options and what joins them to the run.
#pragma once

#include <string>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/portflags.h"
#include "internal/monitor/run.h"
#include "internal/monitor/stats.h"

namespace orvtool {

using monitor::MonitorConfig;
using monitor::MonitorSky;
using monitor::MonitorStats;
using monitor::TenSeconds;

// Reads the command line into cfg: -1 to go on, else the exit status.
int ParseMonitorArgs(const std::vector<std::string>& args, const Env& env, MonitorConfig* cfg);

// The whole run on a port; returns the exit status. With -json standard
// output holds exactly one document whatever happens: the summary, or only
// device and baud when the run could not begin, with an "error" field when
// it failed; what went wrong is also said on standard error. Without -json
// the messages go with the view on standard output.
//
// display is what env.display chose (tests pass Lines); env.windowSize is
// asked before each redraw of a screen.
int RunMonitor(const MonitorConfig& cfg, const Env& env, Display display);

}  // namespace orvtool
