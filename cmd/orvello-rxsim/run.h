// The simulator's main loop on a pseudo-terminal.
#pragma once

#include <ostream>

#include "cmd/orvello-rxsim/options.h"

namespace rxsim {

// Runs until stopFd turns readable, -duration passes, the device is closed
// (-exit-on-close) or hung up (-hangup-after). The first line on out is
// "device: PATH". Returns the process status: 0, or 1 when setting up failed.
int Run(const SimConfig& o, std::ostream& out, std::ostream& err, int stopFd);

// A descriptor that turns readable on SIGINT or SIGTERM; SIGPIPE is ignored.
int InstallStopSignals();

}  // namespace rxsim
