// Latency of a stream's epochs: the time an epoch's first message arrived
// (UTC) less its observation time (GPS time less the leap seconds). The
// epochs carry only a time of week; the week is the arrival's own, the one
// that puts the observation nearest to it.
#pragma once

#include <chrono>
#include <cstdint>

namespace scan {

class Latency {
 public:
  using WallTime = std::chrono::system_clock::time_point;

  // gpsMs: the epoch's GPS time in ms, of its week or past it (scan::Epoch
  // counts on across a week's end); only its time of week is used.
  void Add(WallTime arrival, std::int64_t gpsMs);

  std::uint64_t Epochs() const { return epochs_; }
  // In seconds; zero before the first epoch. Negative where the wall clock
  // runs behind the receiver.
  double MeanS() const;
  double MaxS() const { return static_cast<double>(maxMs_) / 1000; }
  double LastS() const { return static_cast<double>(lastMs_) / 1000; }

 private:
  std::uint64_t epochs_ = 0;
  std::int64_t sumMs_ = 0, maxMs_ = 0, lastMs_ = 0;
};

// arrival less the observation at GPS time of week `gpsMs`, in ms.
std::int64_t LatencyMs(Latency::WallTime arrival, std::int64_t gpsMs);

}  // namespace scan
