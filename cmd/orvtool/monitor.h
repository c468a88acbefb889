// `orvtool monitor`: a live, frame-aware view of what the receiver sends.
// The counters and their rendering take the time as an argument, so they are
// tested without a port or a clock; memory stays flat because everything is
// a counter keyed by a bounded set of message kinds.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/orvtool/display.h"
#include "cmd/orvtool/station.h"
#include "cmd/orvtool/liveport.h"
#include "internal/errs/errs.h"
#include "internal/scan/analyzer.h"

namespace orvtool {

// Counts per second for the current second and the ten before it. Counts may
// be negative: the bytes outside frames fall when a frame completes.
class TenSeconds {
 public:
  void Add(std::int64_t second, std::int64_t n);
  // The counts of the seconds first to last, both included, that are held.
  std::int64_t Sum(std::int64_t first, std::int64_t last) const;

 private:
  struct bucket {
    std::int64_t second = -100;
    std::int64_t n = 0;
  };
  std::array<bucket, 11> b_{};
};

// Everything the view shows, fed with chunks and the time they were read.
// The totals are those of the `scan` analyser, so a recording of the same
// bytes scanned later gives the same counts.
class MonitorStats final : public scan::Listener {
 public:
  using Time = LiveClock::time_point;

  explicit MonitorStats(Time start);

  void Feed(std::span<const std::uint8_t> chunk, Time now);

  void OnRTCMFrame(int type, std::span<const std::uint8_t> frame, std::uint64_t offset) override;
  void OnMSMHeader(const scan::MSMHeader& h) override { station_.OnMSM(h); }

  // The screen: one string per line.
  std::vector<std::string> Screen(Time now, const std::string& title) const;
  // One summary line for a pipe.
  std::string Line(Time now) const;
  nlohmann::json Json(Time now) const;

  // True when most bytes of the last ten seconds were outside any frame.
  bool GarbageHigh(Time now) const;

 private:
  struct typeTiming {
    Time last{};
    TenSeconds recent;
  };
  std::int64_t second(Time t) const;
  double rate(const TenSeconds& w, Time now) const;
  std::uint64_t outside() const;
  double recentOutsideShare(Time now) const;

  Time start_;
  Time now_;  // of the chunk being fed
  scan::Analyzer analyzer_;
  StationTracker station_;
  TenSeconds recentBytes_, recentOutside_;
  std::uint64_t outsideBefore_ = 0;
  std::map<int, typeTiming> timing_;
};

// Redraws a screen of lines in place with VT sequences. Within a known
// window each line is cut short of the last column and the screen short of
// the last row: a wrapped line or a scrolled screen would leave the cursor
// below where the next redraw expects it, and old screens would pile up.
// The last screen is painted with an unknown size, so nothing is cut.
class ScreenPainter {
 public:
  std::string Paint(const std::vector<std::string>& lines, TerminalSize window = {});

 private:
  std::size_t shown_ = 0;
};

struct MonitorConfig {
  PortFlags port;
  std::chrono::nanoseconds duration{0};  // 0: until stopped
  bool json = false;
  std::string raw;
};

// Reads the command line into cfg: -1 to go on, else the exit status.
int ParseMonitorArgs(const std::vector<std::string>& args, const IO& io, MonitorConfig* cfg);

// display is what PrepareDisplay chose (tests pass Lines).
int RunMonitor(const MonitorConfig& cfg, const LiveEnv& env, Display display);

}  // namespace orvtool
