// A sourcetable STR line filled from the stream itself: the message types
// with their measured periods, the constellations of its MSM, the carrier
// count, the station's position from 1005/1006 and the bit rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/rtcm/messages.h"

namespace ntrip {

class StreamInfo {
 public:
  using Clock = std::chrono::steady_clock;

  // One whole RTCM frame (preamble to CRC) as it arrived at `t`.
  void OnFrame(std::span<const std::uint8_t> frame, Clock::time_point t);

  // "1005(10),1077(1)": each type seen, in number order, with its period in
  // whole seconds once it was seen twice.
  std::string Types() const;
  // "GPS+GLO+GAL": the constellations of the MSM seen.
  std::string Systems() const;
  // The sourcetable line for `mount`, without its line end.
  std::string STR(std::string_view mount, bool authenticated) const;

 private:
  struct Seen {
    std::uint64_t count = 0;
    Clock::time_point first, last;
  };
  std::map<int, Seen> types_;
  bool systems_[rtcm::kConstellations] = {};
  int signals_ = 0;
  std::optional<rtcm::Geodetic> position_;
  std::uint64_t bytes_ = 0;
  std::optional<Clock::time_point> first_, last_;
};

}  // namespace ntrip
