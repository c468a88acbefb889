// orvtool's "ports" and "version" commands: which serial port the receiver is
// on, and which build this is.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/orvtool/platform.h"
#include "internal/errs/errs.h"
#include "internal/serialports/serialports.h"

namespace orvtool {

// The commands as the command table calls them: the arguments after the
// command's name; the exit status is returned.
int cmdPorts(const std::vector<std::string>& args);
int cmdVersion(const std::vector<std::string>& args);

// Where "ports" gets its list and writes its output, so that tests run the
// real command over fixture machines.
struct PortsEnv {
  std::ostream& out;
  std::ostream& err;
  std::function<std::pair<std::vector<serialports::Port>, errs::Error>()> list;
};

// cmdPorts without the process around it. 0: ports listed; 1: none found
// (after the hint) or the list could not be read; 2: usage error.
int runPorts(const std::vector<std::string>& args, const PortsEnv& env);

// What to check when no port is listed, this platform's advice first.
std::vector<std::string> NoPortHints(Platform platform);

// cmdVersion writing to the given streams.
int runVersion(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvtool
