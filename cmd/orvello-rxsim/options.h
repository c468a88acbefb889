// Command line of the receiver simulator.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"

namespace rxsim {

// Command numbers (1-based order of arrival) an option applies to.
struct Selection {
  bool all = false;
  std::set<int> numbers;
  bool Has(int n) const { return all || numbers.count(n) != 0; }
  bool Empty() const { return !all && numbers.empty(); }
};

struct Options {
  bool help = false;
  std::string link;  // symlink to the device, removed at exit
  Selection nak;
  Selection silent;  // wins over nak
  std::chrono::nanoseconds delay{0};
  std::vector<int> rtcm;  // message numbers generated each period
  std::chrono::nanoseconds rate = std::chrono::seconds(1);
  int rtcmSize = 19;  // payload bytes of a generated frame
  int rtcmAfter = 0;  // commands to receive before streaming starts
  std::string replay;
  std::int64_t replayRate = 23040;  // bytes per second: 230400 baud, 8N1
  bool flood = false;
  int corruptEvery = 0;
  bool zeroLength = false;
  std::chrono::nanoseconds duration{0};  // 0: until interrupted
  bool exitOnClose = false;
  int hangupAfter = 0;

  // Whether any byte stream besides the replies is configured.
  bool Streams() const { return !rtcm.empty() || !replay.empty() || zeroLength; }
};

// Parses the arguments after the program name: "-name value", "--name value"
// or "-name=value"; switches take no value.
std::pair<Options, errs::Error> ParseOptions(const std::vector<std::string>& args);

void WriteUsage(std::ostream& out, std::string_view program);

// A duration such as "50ms", "1.5s", "1m30s" ("ns", "us", "ms", "s", "m", "h");
// a bare number is milliseconds.
std::pair<std::chrono::nanoseconds, errs::Error> ParseDuration(std::string_view s);

}  // namespace rxsim
