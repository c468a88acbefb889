// `orvtool monitor`: a live, frame-aware view of what the receiver sends.
// The counters and their rendering take the time as an argument, so they are
// tested without a port or a clock; memory stays flat because everything is
// a counter keyed by a bounded set of message kinds.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/display.h"
#include "cmd/orvtool/session.h"
#include "cmd/orvtool/strips.h"
#include "internal/errs/errs.h"
#include "internal/expect/expect.h"
#include "internal/orbit/geodesy.h"
#include "internal/report/htmlpage.h"
#include "internal/report/station.h"
#include "internal/report/timeline.h"
#include "internal/scan/analyzer.h"
#include "internal/scan/latency.h"
#include "internal/scan/sky.h"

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

// The sky as the view shows it: at the latest sample, per constellation the
// healthy satellites predicted above 10° and how many of them were tracked;
// and the sectors the site hid over the run.
struct MonitorSky {
  struct System {
    rtcm::Constellation system = rtcm::Constellation::kGPS;
    int tracked = 0, above = 0;
  };
  double tow = 0;  // the sample's, GPS seconds of the week
  std::vector<System> systems;
  std::vector<scan::HiddenSector> hidden;
};

// Everything the view shows, fed with chunks and the time they were read.
// The totals are those of the `scan` analyser, so a recording of the same
// bytes scanned later gives the same counts.
class MonitorStats final : public scan::Listener {
 public:
  using Time = LiveClock::time_point;

  // report, when given, is told of everything too, with the wall time.
  // position: the antenna's, for a stream without 1005/1006.
  explicit MonitorStats(Time start, report::Timeline* report = nullptr,
                        std::optional<orbit::Vec3> position = std::nullopt);

  // wall: the UTC time the chunk arrived, which the epochs' latency needs.
  void Feed(std::span<const std::uint8_t> chunk, Time now, std::optional<scan::Latency::WallTime> wall = {});

  void OnEpoch(const scan::Epoch& e) override;
  void OnRTCMFrame(int type, std::span<const std::uint8_t> frame, std::uint64_t offset) override;
  void OnMSMHeader(const rtcm::MSMHeader& h) override { station_.OnMSM(h); }

  // The screen: one string per line; each RTCM type with its arrival strip
  // where the view has room for one.
  std::vector<std::string> Screen(Time now, const std::string& title, const StripView& strips = {}) const;
  // One summary line for a pipe.
  std::string Line(Time now) const;
  nlohmann::json Json(Time now) const;

  // True when most bytes of the last ten seconds were outside any frame.
  bool GarbageHigh(Time now) const;

  const scan::Summary& Result() const { return analyzer_.Result(); }

  // The sky is worked out afresh at most once a minute, as chunks come.
  static constexpr std::chrono::seconds kSkyEvery{60};
  // At the end: the last sample taken in and the sky worked out now.
  void FinishSky();
  const std::optional<MonitorSky>& Sky() const { return skyView_; }
  const scan::SkyWatch& SkyTracks() const { return sky_; }
  const report::TrackCN0* SkyColours() const { return colours_.get(); }

 private:
  void updateSky(Time now);
  void skyLines(std::vector<std::string>& lines) const;
  std::string skyLine() const;
  nlohmann::json skyJson() const;

  struct typeTiming {
    Time last{};
    TenSeconds recent;
  };
  std::int64_t second(Time t) const;
  double rate(const TenSeconds& w, Time now) const;
  std::uint64_t outside() const;
  double recentOutsideShare(Time now) const;
  std::string latencyLine() const;
  nlohmann::json latencyJson() const;

  Time start_;
  Time now_;  // of the chunk being fed
  report::Timeline* report_;
  report::ListenerTee tee_;  // this and the report
  scan::SkyWatch sky_;
  std::unique_ptr<report::TrackCN0> colours_;  // the page's sky plot, with a report
  scan::Analyzer analyzer_;
  std::optional<MonitorSky> skyView_;  // none before a sample was taken
  Time skyDue_;
  report::StationTracker station_;
  TenSeconds recentBytes_, recentOutside_;
  std::uint64_t outsideBefore_ = 0;
  std::map<int, typeTiming> timing_;
  ArrivalStrips strips_;
  std::optional<scan::Latency::WallTime> wall_;  // of the chunk being fed
  scan::Latency latency_;
};

// Redraws a screen of lines in place with VT sequences. Within a known
// window each line is cut short of the last column and the screen short of
// the last row: a wrapped line or a scrolled screen would leave the cursor
// below where the next redraw expects it, and old screens would pile up.
// After the window changed size the terminal has re-wrapped the old screen
// into rows nobody counted, so the redraw starts from a cleared screen. A
// window below the minimum gets one line saying so, without a line break,
// which would scroll a window of one or two rows. The last screen is painted
// with an unknown size, so nothing is cut.
class ScreenPainter {
 public:
  static constexpr int kMinCols = 30;
  static constexpr int kMinRows = 4;

  std::string Paint(const std::vector<std::string>& lines, TerminalSize window = {});

  // What a window below the minimum shows: the longest note that fits in
  // `cols` columns short of the last, down to the size needed alone.
  static std::string TooSmallNote(int cols);

 private:
  std::size_t shown_ = 0;  // lines above the cursor that the next paint covers
  bool onLine_ = false;    // the cursor stands at the end of the "too small" line
  TerminalSize window_{};  // the last known size
};

// Lines broken to stay short of the last of `cols` columns, for the final
// summary, which stays in the terminal whole: at the last space that fits
// (else at the width), each continuation indented under the table.
std::vector<std::string> FoldToWidth(const std::vector<std::string>& lines, int cols);

// Writes the monitor's view on a thread of its own, so that an output that
// stalls (Ctrl+S on a terminal, a pipe nobody reads) holds up only the view:
// the port is read and recorded meanwhile, and a stop is taken at once. A
// screen not yet written is replaced by a newer one; lines wait up to a
// bound, past which the oldest are dropped and the drop is said.
class ViewWriter {
 public:
  static constexpr std::size_t kMaxWaitingLines = 120;

  // At most maxWaiting lines wait for a slow output; older ones are dropped
  // and the drop is said. A batch holds one or two lines per device at once.
  ViewWriter(std::ostream& out, Display display, std::function<TerminalSize()> size,
             std::size_t maxWaiting = kMaxWaitingLines);
  ~ViewWriter();
  ViewWriter(const ViewWriter&) = delete;
  ViewWriter& operator=(const ViewWriter&) = delete;

  // A refresh: the whole screen, or the one line a pipe gets.
  void Refresh(std::vector<std::string> screen);
  void Line(std::string line);
  // The final view and the text after it, written after the lines still
  // waiting (a screen still waiting is dropped); returns once written.
  void Finish(std::vector<std::string> screen, std::string after);

 private:
  void run();

  std::ostream& out_;
  const Display display_;
  const std::function<TerminalSize()> size_;
  const std::size_t maxWaiting_;
  ScreenPainter painter_;  // the writer thread's

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::vector<std::string>> screen_;
  std::deque<std::string> lines_;
  std::size_t dropped_ = 0;
  bool finishing_ = false, finished_ = false;
  std::vector<std::string> finalScreen_;
  std::string after_;
  std::thread thread_;
};

struct MonitorConfig {
  PortFlags port;
  std::chrono::nanoseconds duration{0};  // 0: until stopped
  bool json = false;
  std::string raw;
  bool noReconnect = false;                // a lost device ends the run, as for a script
  std::vector<expect::ExpectRule> expect;  // judged over the whole run
  std::string html;                        // the report page written at the end
  std::optional<orbit::Vec3> position;     // instead of the stream's 1005/1006
};

// With -json standard output holds exactly one document whatever happens:
// the summary, or only device and baud when the run could not begin, with
// an "error" field when it failed; what went wrong is also said on standard
// error. Without -json the messages go with the view on standard output.

// Reads the command line into cfg: -1 to go on, else the exit status.
int ParseMonitorArgs(const std::vector<std::string>& args, const Env& env, MonitorConfig* cfg);

// display is what env.display chose (tests pass Lines); env.windowSize is
// asked before each redraw of a screen.
int RunMonitor(const MonitorConfig& cfg, const Env& env, Display display);

}  // namespace orvtool
