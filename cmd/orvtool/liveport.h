// What the commands that work on a live port share: orvello's port options
// (-d, -b, -dtr, -rts), the open with orvello's messages, reads that end at a
// deadline or at once on a stop request.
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
#include "cmd/orvtool/commands.h"
#include "internal/serialx/serialx.h"
#include "internal/stop/stop.h"

namespace orvtool {

using LiveClock = std::chrono::steady_clock;

struct PortFlags {
  std::string device;
  std::string baudText = "230400";
  std::int64_t baud = 230400;  // from baudText, by CheckPortFlags
  bool dtr = false;
  bool rts = false;
};

// Registers -d, -b, -dtr and -rts with orvello's defaults and wording.
void AddPortFlags(Options& opts, PortFlags* pf);

// Reads -b and makes orvello's checks: "missing -d serial device",
// "invalid baud rate N".
errs::Error CheckPortFlags(PortFlags* pf);

// A duration option's text ("1500ms", "3s"); the option's name leads the error.
std::pair<std::chrono::nanoseconds, errs::Error> DurationFlag(const std::string& name, const std::string& text);
// An integer option's text within [lo, hi].
std::pair<std::int64_t, errs::Error> IntFlag(const std::string& name, const std::string& text, std::int64_t lo,
                                             std::int64_t hi);

serialx::Options PortOptions(const PortFlags& pf);

using PortOpener = std::function<std::pair<std::unique_ptr<serialx::Port>, errs::Error>(const serialx::Options&)>;

using SignalCapture = std::function<std::pair<stop::Source, errs::Error>()>;

// What a live command takes from the process; tests swap parts.
struct LiveEnv {
  PortOpener open = serialx::Open;
  std::ostream* out = nullptr;  // standard output when null
  std::ostream* err = nullptr;  // standard error when null
  bool captureSignals = true;   // Ctrl+C, a hang-up and console close stop the command
  SignalCapture capture = [] { return stop::Source::WithSignals(stop::HangUp::kStops); };
  std::function<LiveClock::time_point()> now = [] { return LiveClock::now(); };
};

std::ostream& OutOf(const LiveEnv& env);
std::ostream& ErrOf(const LiveEnv& env);

// The source that stops a live command: Ctrl+C, a termination request and a
// closed terminal, so that the summary is still printed. A plain source when
// env says not to capture; the error says why the capture was refused.
std::pair<stop::Source, errs::Error> LiveStopSource(const LiveEnv& env);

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
  // Drops what arrived before now and was not read.
  errs::Error DiscardInput();
  void Close();

 private:
  class closer;
  LivePort(std::unique_ptr<serialx::Port> port, const stop::Token& tok);

  std::unique_ptr<serialx::Port> port_;
  stop::Token tok_;
  std::unique_ptr<closer> closer_;
};

}  // namespace orvtool
