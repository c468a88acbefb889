// The monitor's statistics: everything its live, frame-aware view shows of
// what the receiver sends. The counters and their rendering take the time as
// an argument, so they are tested without a port or a clock; memory stays
// flat because everything is a counter keyed by a bounded set of message
// kinds.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/orbit/geodesy.h"
#include "internal/report/htmlpage.h"
#include "internal/report/station.h"
#include "internal/report/timeline.h"
#include "internal/scan/analyzer.h"
#include "internal/scan/latency.h"
#include "internal/scan/sky.h"
#include "internal/scan/tee.h"
#include "internal/termview/strips.h"

namespace monitor {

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
  using Time = std::chrono::steady_clock::time_point;  // the live commands' clock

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
  std::vector<std::string> Screen(Time now, const std::string& title, const termview::StripView& strips = {}) const;
  // One summary line for a pipe.
  std::string Line(Time now) const;
  nlohmann::json JSON(Time now) const;

  // True when most bytes of the last ten seconds were outside any frame.
  bool GarbageHigh(Time now) const;

  const scan::Summary& Result() const { return analyzer_.Result(); }
  const scan::Latency& Latency() const { return latency_; }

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
  nlohmann::json skyJSON() const;

  struct typeTiming {
    Time last{};
    TenSeconds recent;
  };
  std::int64_t second(Time t) const;
  double rate(const TenSeconds& w, Time now) const;
  std::uint64_t outside() const;
  double recentOutsideShare(Time now) const;
  std::string latencyLine() const;
  nlohmann::json latencyJSON() const;

  Time start_;
  Time now_;  // of the chunk being fed
  report::Timeline* report_;
  scan::ListenerTee tee_;  // this and the report
  scan::SkyWatch sky_;
  std::unique_ptr<report::TrackCN0> colours_;  // the page's sky plot, with a report
  scan::Analyzer analyzer_;
  std::optional<MonitorSky> skyView_;  // none before a sample was taken
  Time skyDue_;
  report::StationTracker station_;
  TenSeconds recentBytes_, recentOutside_;
  std::uint64_t outsideBefore_ = 0;
  std::map<int, typeTiming> timing_;
  termview::ArrivalStrips strips_;
  std::optional<scan::Latency::WallTime> wall_;  // of the chunk being fed
  scan::Latency latency_;
};

}  // namespace monitor
