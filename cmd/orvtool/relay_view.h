// The relay's live view on a terminal: one row per endpoint (bytes, frames,
// rate, what a destination missed, clients, its state), the source's types,
// the latency and the rover's fix, and the last state changes, redrawn in
// place each second. A pipe gets the state changes alone, one line each.
// The rows take the endpoints' accounts and the time as arguments, so they
// are tested without a relay.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "cmd/orvtool/portflags.h"
#include "cmd/orvtool/relay_watch.h"
#include "internal/relay/relay.h"

namespace orvtool {

class RelayView {
 public:
  using Time = LiveClock::time_point;
  static constexpr std::size_t kEventsShown = 5;

  explicit RelayView(Time start) : start_(start) {}

  // A state change, for the screen's last lines.
  void Event(const std::string& line, Time now);
  // The screen at `now`. Rates are over the time since the previous screen
  // a second or more before.
  std::vector<std::string> Screen(const std::vector<relay::EndpointStats>& stats, const RelayWatch& watch, Time now);

 private:
  struct sample {
    std::uint64_t bytes = 0;
    Time at{};
    double rate = 0;
  };
  Time start_;
  std::vector<sample> samples_;
  std::deque<std::string> events_;
};

// 812 B, 58.3 kB, 12.0 MB.
std::string ByteCount(double bytes);

}  // namespace orvtool
