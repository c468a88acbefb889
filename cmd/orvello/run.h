// The configuration run: loads the command file, writes the commands, counts
// the receiver's acknowledgements and names new RTCM message types.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "cmd/orvello/flags.h"
#include "cmd/orvello/tasks.h"
#include "internal/errs/errs.h"
#include "internal/serialx/serialx.h"

namespace orvello {

inline constexpr std::chrono::seconds ackWait{3};

using portOpener = std::function<std::pair<std::unique_ptr<serialx::Port>, errs::Error>(const serialx::Options&)>;

// What a run needs from the process; tests swap these.
struct runEnv {
  portOpener openPort = serialx::Open;
  std::ostream* out = nullptr;  // standard output when null
  bool captureSignals = true;   // interrupt and termination requests stop the run
  std::chrono::nanoseconds ackTimeout = ackWait;
  // Starts the loader on a thread the run joins once the commands are in
  // (a process that ends while a thread of its own is ending may be killed
  // instead of ending with its status: Wine does that).
  std::function<std::pair<std::thread, errs::Error>(std::function<void()>)> startLoader = startThread;
  // Starts the reader and the sender on threads nobody joins; an error is
  // the system's refusal.
  std::function<errs::Error(std::function<void()>)> startTask = startDetached;
};

// How a run ended: status 0 with an empty message, or status 1 with the
// fatal line to log. Tasks may still be running when it returns: they hold
// their own references to the port.
struct runOutcome {
  int status = 0;
  std::string fatal;
};

// The fatal line for a signal capture that could not be set up.
std::string signalCaptureFailure(const errs::Error& err);

// The port settings of a run or a dump, from the command line.
serialx::Options portOptions(const config& cfg);

runOutcome runConfigurationWith(const config& cfg, const runEnv& env);

// Runs the configuration and ends the process with its status.
[[noreturn]] void runConfiguration(const config& cfg);

}  // namespace orvello
