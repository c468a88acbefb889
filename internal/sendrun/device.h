// The send engine's run on one device: opens it, writes the plan, reads the
// answers, judges the watch period's rules and keeps what was done in the
// device's report record. A single send and every device of a batch run
// through RunDevice; only the lines they are shown with differ.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/expect/expect.h"
#include "internal/sendrun/report.h"
#include "internal/sendrun/trace.h"
#include "internal/serialports/serialports.h"
#include "internal/session/session.h"

namespace sendrun {

// What a run says of rules it could not judge, its commands not all
// acknowledged.
inline constexpr std::string_view kNotJudged = "expectations not judged: the watch did not begin";

struct DeviceRun {
  bool ok = false;            // acknowledged, no stop, and every rule held
  bool acknowledged = false;  // every command acknowledged
  std::vector<CommandOutcome> commands;
  bool judged = false;  // rules were given and the watch began
  std::vector<expect::Verdict> verdicts;
};

// One device's run once its port is open: writes the plan, reads the
// answers, and ends with the plan, a stop or a failure; with rules it judges
// the watch period and a failed rule fails the device. The lines go to out
// exactly as a single send prints them; onWrite hears the index of each
// command before it is written.
DeviceRun SendOnPort(session::Session& port, SendPlan plan, const SendSettings& s,
                     const std::vector<expect::ExpectRule>& rules, std::ostream& out,
                     const std::function<void(std::size_t)>& onWrite = {});

// Keeps what the run on a device did in its record; `stopped`: Ctrl+C came.
void KeepRun(const DeviceRun& run, bool stopped, SendClock::time_point steadyStart, DeviceRecord& rec);

// What every device of one send shares.
struct DeviceJob {
  SendSettings settings;
  std::vector<expect::ExpectRule> expect;    // judged over the watch period
  std::map<std::string, std::string> names;  // the operator's names (-devices), by device
  // Opens a device, its error worded for the operator ("failed to open
  // serial port: ..."); reads and writes end at once on a stop.
  std::function<std::pair<std::unique_ptr<session::Session>, errs::Error>(const std::string& device)> open;
  std::function<SendClock::time_point()> now;
  std::function<WallTime()> wallNow;
  std::function<bool()> stopped;  // Ctrl+C came
};

// How one device's run is shown.
struct DeviceShow {
  std::string opened;                        // the line once the port is open and drained
  bool skipWhenStopped = false;              // after a Ctrl+C the device is not started
  std::function<void(std::size_t)> onWrite;  // as SendOnPort's
};

// The whole run on one device, from open to close; its lines go to out.
DeviceRecord RunDevice(const DeviceJob& job, const serialports::Port& port, const SendPlan& plan,
                       const DeviceShow& show, std::ostream& out);

}  // namespace sendrun
