// Command line: the validated run settings and the usage text.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"

namespace orvello {

enum runMode : std::int64_t {
  modeUnknown = 0,
  modeBase = 1,
  modeRover = 2,
  modeCustom = 3,
};

struct config {
  std::string device;
  std::int64_t baud = 230400;
  std::string commandFile;
  std::chrono::nanoseconds interval{0};
  bool test = false;
  bool dtr = false;
  bool rts = false;
  std::chrono::nanoseconds readTimeout{0};
  runMode mode = modeUnknown;
};

// Reads args (args[0] is the program name as typed), validates them and
// returns the record filled as far as parsing went with the first validation
// error. Option-parser failures, -h and an empty command line print to `err`
// and end the process (status 2, 0 and 0).
std::pair<config, errs::Error> parseFlags(const std::vector<std::string>& args, std::ostream& err);

// What reading the command line decided, without ending the process.
struct flagsResult {
  config cfg;
  errs::Error err;    // the first validation error, when the options parsed
  bool exit = false;  // true: write `errText` to standard error and end with `status`
  int status = 0;
  std::string errText;  // the parser's line and the usage text, or the usage text alone
};

// parseFlags without its side effects, for tests and fuzzing.
flagsResult readFlags(const std::vector<std::string>& args);

// Writes the usage text for the program name as typed.
void printUsage(std::ostream& err, const std::string& argv0);

}  // namespace orvello
