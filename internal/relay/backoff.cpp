#include "internal/relay/backoff.h"

#include <algorithm>

namespace relay {

Backoff::Clock::time_point Backoff::spaced(Clock::time_point at) const {
  return last_ ? std::max(at, *last_ + spacing_.floor) : at;
}

Backoff::Clock::time_point Backoff::Failed(Clock::time_point t, std::optional<Clock::time_point> up) {
  if (up && t - *up >= spacing_.held) pause_ = Clock::duration{0};
  pause_ = pause_ == Clock::duration{0} ? spacing_.first : std::min<Clock::duration>(pause_ * 2, spacing_.cap);
  // Between three quarters of the pause and the whole: peers that failed
  // together do not come back together.
  const double share = 0.75 + 0.25 * std::clamp(jitter_(), 0.0, 1.0);
  const auto pause = std::chrono::duration_cast<Clock::duration>(pause_ * share);
  return spaced(t + pause);
}

Backoff::Clock::time_point Backoff::Refused(Clock::time_point t) {
  pause_ = spacing_.cap;
  return spaced(t + spacing_.cap);
}

}  // namespace relay
