// What the commands that work on a live port share: orvello's port options
// (-d, -b, -dtr, -rts), the open with orvello's messages, reads that end at a
// deadline or at once on a stop request, and option parsing that lets options
// follow file names.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/flag/flag.h"
#include "internal/serialx/serialx.h"
#include "internal/stop/stop.h"

namespace orvtool {

using LiveClock = std::chrono::steady_clock;

struct PortFlags {
  std::string device;
  std::int64_t baud = 230400;
  bool dtr = false;
  bool rts = false;
};

// Registers -d, -b, -dtr and -rts with orvello's defaults and wording.
void AddPortFlags(flagx::FlagSet& fs, PortFlags* pf);

// orvello's checks: "missing -d serial device", "invalid baud rate N".
errs::Error CheckPortFlags(const PortFlags& pf);

serialx::Options PortOptions(const PortFlags& pf);

using PortOpener = std::function<std::pair<std::unique_ptr<serialx::Port>, errs::Error>(const serialx::Options&)>;

// What a live command takes from the process; tests swap parts.
struct LiveEnv {
  PortOpener open = serialx::Open;
  std::ostream* out = nullptr;  // standard output when null
  bool captureSignals = true;   // Ctrl+C and console close stop the command
  std::function<LiveClock::time_point()> now = [] { return LiveClock::now(); };
};

std::ostream& OutOf(const LiveEnv& env);

// An open port whose reads a stop request ends at once: the request closes
// the port under the read.
class LivePort {
 public:
  // "failed to open serial port: ..." on failure, as orvello says it.
  static std::pair<std::unique_ptr<LivePort>, errs::Error> Open(const serialx::Options& opts, const PortOpener& open,
                                                                const stop::Token& tok);
  ~LivePort();
  LivePort(const LivePort&) = delete;
  LivePort& operator=(const LivePort&) = delete;

  // Returns with n > 0 as soon as bytes arrive, with n == 0 once `deadline`
  // has passed, or with stop's cause when a stop was requested.
  errs::Error ReadUntil(LiveClock::time_point deadline, std::span<std::uint8_t> buf, std::size_t& n);
  errs::Error Write(std::span<const std::uint8_t> bytes);
  void Close();

 private:
  class closer;
  LivePort(std::unique_ptr<serialx::Port> port, const stop::Token& tok);

  std::unique_ptr<serialx::Port> port_;
  stop::Token tok_;
  std::unique_ptr<closer> closer_;
};

struct ParsedArgs {
  enum Outcome { kParsed, kHelp, kFailed } outcome = kParsed;
  std::string message;                // the parser's line when kFailed
  std::vector<std::string> operands;  // what is not an option, in order
};

// Parses args with fs, letting options come before and after operands.
ParsedArgs ParseAnywhere(flagx::FlagSet& fs, const std::vector<std::string>& args);

// "1500ms", "3s", "1.5s", "2m", "1h30m"; a bare "0" is zero. Units are
// required otherwise: "-for 10" could mean seconds or milliseconds.
std::pair<std::chrono::nanoseconds, errs::Error> ParseDuration(std::string_view s);

}  // namespace orvtool
