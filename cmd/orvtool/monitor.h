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
#include "cmd/orvtool/framesplit.h"
#include "cmd/orvtool/liveport.h"
#include "internal/errs/errs.h"

namespace orvtool {

// Counts per whole second over the last ten seconds.
class TenSeconds {
 public:
  void Add(std::int64_t second, std::uint64_t n);
  std::uint64_t Sum(std::int64_t nowSecond) const;

 private:
  struct bucket {
    std::int64_t second = -100;
    std::uint64_t n = 0;
  };
  std::array<bucket, 10> b_{};
};

// The station and its satellites, from the decoders of `scan`.
class StationView {
 public:
  virtual ~StationView() = default;
  virtual void OnRtcm(int type, std::span<const std::uint8_t> payload) = 0;
  virtual std::vector<std::string> Lines() const = 0;
  virtual nlohmann::json Json() const = 0;
  // A short name for a message number ("GPS MSM7"); empty when none.
  virtual std::string TypeName(int type) const = 0;
};
std::unique_ptr<StationView> NewStationView();

class MonitorStats final : public FrameSink {
 public:
  using Time = LiveClock::time_point;

  // station may be null.
  MonitorStats(Time start, StationView* station);

  // Every received chunk, before it is split, at the time of its read.
  void OnBytes(std::size_t n, Time now);

  void OnAls(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload) override;
  void OnRtcm(int type, std::span<const std::uint8_t> payload) override;
  void OnNmea(std::string_view address) override;
  void OnBadFrame(FrameKind kind) override;
  void OnGarbage(std::size_t n) override;

  // The screen: one string per line.
  std::vector<std::string> Screen(Time now, const std::string& title) const;
  // One summary line for a pipe.
  std::string Line(Time now) const;
  nlohmann::json Json(Time now) const;

  // True when most bytes of the last ten seconds were outside any frame.
  bool GarbageHigh(Time now) const;

 private:
  struct typeStats {
    std::uint64_t count = 0;
    Time last{};
    TenSeconds recent;
  };
  std::int64_t second(Time t) const;
  double window(Time now) const;

  Time start_;
  Time now_;  // of the chunk being split
  StationView* station_;
  std::uint64_t bytes_ = 0, garbage_ = 0;
  TenSeconds recentBytes_, recentGarbage_;
  std::uint64_t badAls_ = 0, badRtcm_ = 0, badNmea_ = 0;
  std::map<int, typeStats> rtcm_;
  std::map<std::uint16_t, std::uint64_t> als_;
  std::map<std::string, std::uint64_t, std::less<>> nmea_;
};

// Redraws a screen of lines in place with VT sequences.
class ScreenPainter {
 public:
  std::string Paint(const std::vector<std::string>& lines);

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
