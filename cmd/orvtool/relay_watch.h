// What `orvtool relay` watches: of the stream it passes on, the source's
// observation epochs and their latency, the judge of -expect and the page of
// -html, fed with each read of the source as monitor feeds its statistics (a
// relay and a monitor of the same stream show the same figures); and of a
// rover's port, the GGA it sends back, for its fix and for the caster. The
// source is read on the relay's thread and the rover on a thread of its own,
// so every member takes the one lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/orvtool/portflags.h"
#include "internal/expect/expect.h"
#include "internal/nmea/gga.h"
#include "internal/nmea/reader.h"
#include "internal/report/timeline.h"
#include "internal/scan/analyzer.h"
#include "internal/scan/latency.h"
#include "internal/scan/tee.h"

namespace orvtool {

class RelayWatch final : public scan::Listener {
 public:
  using Time = LiveClock::time_point;

  // rules: -expect's, judged over the run from `start`; page: keep what the
  // -html page draws.
  RelayWatch(Time start, std::vector<expect::ExpectRule> rules, bool page);

  // A read of the source: `now` on the command's clock, `wall` the UTC time
  // it arrived, which the epochs' latency needs.
  void Feed(std::span<const std::uint8_t> chunk, Time now, scan::Latency::WallTime wall);
  void OnEpoch(const scan::Epoch& e) override;

  scan::Latency Latency() const;

  // Bytes read back from the rover's port. Returns the rover's new fix when
  // a GGA changed it (the first GGA always does).
  std::optional<nmea::Fix> RoverBytes(std::span<const std::uint8_t> bytes, Time now);
  // The rover's last GGA with its line end, for the caster; empty before one.
  std::string RoverGGA() const;
  // "rover  fixed  age 1.0 s  12 satellites  (GGA 0 s ago)"; empty before a GGA.
  std::string RoverLine(Time now) const;
  // {"fix","quality","age_s","satellites","gga_read"}; null before a GGA.
  nlohmann::json RoverJSON() const;

  // Ends the observation at `end` and judges it; no verdicts without rules.
  std::vector<expect::Verdict> Judge(Time end);
  bool Judging() const { return expect_ != nullptr; }

  // The -html page: the source's part, with the verdicts when there were rules.
  std::string Page(const std::string& title, const std::string& source,
                   const std::vector<expect::Verdict>* verdicts) const;

 private:
  mutable std::mutex mu_;
  Time start_;
  std::optional<scan::Latency::WallTime> wall_;  // of the chunk being fed
  scan::Latency latency_;
  std::unique_ptr<report::Timeline> timeline_;  // with -html
  scan::ListenerTee tee_;                       // this and the timeline
  scan::Analyzer analyzer_;
  std::unique_ptr<expect::ExpectStream> expect_;  // with -expect

  nmea::Reader rover_;
  std::uint64_t roverOffset_ = 0;
  std::optional<nmea::GGA> gga_;  // the rover's last
  std::string ggaText_;
  Time ggaAt_{};
  std::uint64_t ggaRead_ = 0;
};

// The latency figures as monitor's and relay's views and JSON give them.
std::string LatencyLine(const scan::Latency& l);
nlohmann::json LatencyJSON(const scan::Latency& l);

}  // namespace orvtool
