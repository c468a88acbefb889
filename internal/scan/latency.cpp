#include "internal/scan/latency.h"

#include "internal/rtcm/msm.h"

namespace scan {

namespace {

constexpr std::int64_t kWeekMs = 7LL * 24 * 3'600'000;
// 1980-01-06 00:00:00 UTC, where GPS weeks count from, on the Unix scale.
constexpr std::int64_t kGpsEpochUnixMs = 315'964'800'000;

std::int64_t floorMod(std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; }

}  // namespace

std::int64_t LatencyMs(Latency::WallTime arrival, std::int64_t gpsMs) {
  const std::int64_t unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(arrival.time_since_epoch()).count();
  const std::int64_t arrivalGps = unixMs - kGpsEpochUnixMs + rtcm::kGpsMinusUtcMs;
  // Of the observation's time of week in any week, the one nearest the
  // arrival: a week's end between the two leaves it in the week before.
  std::int64_t d = floorMod(arrivalGps - floorMod(gpsMs, kWeekMs), kWeekMs);
  if (d > kWeekMs / 2) d -= kWeekMs;
  return d;
}

void Latency::Add(WallTime arrival, std::int64_t gpsMs) {
  const std::int64_t ms = LatencyMs(arrival, gpsMs);
  maxMs_ = epochs_ == 0 ? ms : std::max(maxMs_, ms);
  lastMs_ = ms;
  sumMs_ += ms;
  ++epochs_;
}

double Latency::MeanS() const {
  return epochs_ == 0 ? 0.0 : static_cast<double>(sumMs_) / static_cast<double>(epochs_) / 1000;
}

}  // namespace scan
