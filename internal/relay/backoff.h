// When an endpoint tries its peer again. The first retry comes after a
// short pause, each further one after twice the last pause with jitter, up
// to a cap; and whatever the pause, never sooner than kFloor after the
// previous attempt, so that no loop of quick failures reaches a caster
// more than once per kFloor (public casters ban accounts that do). A refusal
// that a retry cannot mend (a refused login, a missing mountpoint) waits
// the cap. Times are given, and the jitter is drawn from an injected source,
// so tests check the spacing without waiting.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace relay {

class Backoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kFirst{2};
  static constexpr std::chrono::minutes kCap{5};
  static constexpr std::chrono::seconds kFloor{10};
  // A connection that held this long counts as good: the pauses start over.
  static constexpr std::chrono::seconds kHeld{60};

  // jitter: draws uniformly from [0, 1).
  explicit Backoff(std::function<double()> jitter) : jitter_(std::move(jitter)) {}

  // An attempt began at `t`.
  void Attempted(Clock::time_point t) { last_ = t; }
  // The connection that began at the last attempt ended at `t` after having
  // been up since `up` (none: it never came up).
  // Returns when to try again.
  Clock::time_point Failed(Clock::time_point t, std::optional<Clock::time_point> up = std::nullopt);
  // As Failed, for a refusal a retry does not mend.
  Clock::time_point Refused(Clock::time_point t);

 private:
  Clock::time_point spaced(Clock::time_point at) const;

  std::function<double()> jitter_;
  std::optional<Clock::time_point> last_;
  Clock::duration pause_{0};
};

}  // namespace relay
