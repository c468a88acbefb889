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

// The pauses: these unless a test shortens them all, so that a run of
// retries can be counted in a moment.
struct RetrySpacing {
  std::chrono::steady_clock::duration first = std::chrono::seconds(2);
  std::chrono::steady_clock::duration cap = std::chrono::minutes(5);
  std::chrono::steady_clock::duration floor = std::chrono::seconds(10);
  // A connection that held this long counts as good: the pauses start over.
  std::chrono::steady_clock::duration held = std::chrono::seconds(60);
};

class Backoff {
 public:
  using Clock = std::chrono::steady_clock;
  using Spacing = RetrySpacing;
  static constexpr Clock::duration kFirst = RetrySpacing{}.first;
  static constexpr Clock::duration kCap = RetrySpacing{}.cap;
  static constexpr Clock::duration kFloor = RetrySpacing{}.floor;
  static constexpr Clock::duration kHeld = RetrySpacing{}.held;

  // jitter: draws uniformly from [0, 1).
  explicit Backoff(std::function<double()> jitter, Spacing spacing = {})
      : jitter_(std::move(jitter)), spacing_(spacing) {}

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
  Spacing spacing_;
  std::optional<Clock::time_point> last_;
  Clock::duration pause_{0};
};

}  // namespace relay
