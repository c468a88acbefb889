#include "internal/relay/backoff.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace relay {
namespace {

using namespace std::chrono_literals;
using Clock = Backoff::Clock;

// Attempts that fail at once, each retried when Backoff says: the pauses
// double from the first up to the cap, with jitter taking at most a quarter
// off, and no two attempts closer than the floor.
TEST(Backoff, SpacingOfQuickFailures) {
  for (const double jitter : {0.0, 0.5, 0.999}) {
    Backoff b([jitter] { return jitter; });
    Clock::time_point t{};
    std::vector<Clock::duration> gaps;
    for (int i = 0; i < 12; ++i) {
      b.Attempted(t);
      const Clock::time_point next = b.Failed(t + 100ms);
      gaps.push_back(next - t);
      t = next;
    }
    for (std::size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_GE(gaps[i], Backoff::kFloor) << i;
      EXPECT_LE(gaps[i], Backoff::kCap + 100ms) << i;
      // Never shorter than the one before, jitter aside.
      if (i > 0) {
        EXPECT_GE(gaps[i] + 1s, gaps[i - 1]) << i;
      }
    }
    // It reaches the cap within a few minutes of attempts and stays there.
    EXPECT_GE(gaps.back(), Backoff::kCap * 3 / 4);
  }
}

// A connection that held a while starts over at the short pause; the floor
// still keeps it from a quick second try after a quick first.
TEST(Backoff, AfterAGoodConnection) {
  Backoff b([] { return 0.0; });
  Clock::time_point t{};
  for (int i = 0; i < 6; ++i) {
    b.Attempted(t);
    t = b.Failed(t + 1s);
  }
  b.Attempted(t);
  const Clock::time_point up = t + 1s, lost = up + 2h;
  const Clock::time_point retry = b.Failed(lost, up);
  EXPECT_LT(retry - lost, 5s);
  b.Attempted(retry);
  EXPECT_GE(b.Failed(retry + 1s) - retry, Backoff::kFloor);
}

TEST(Backoff, RefusalWaitsTheCap) {
  Backoff b([] { return 0.0; });
  b.Attempted(Clock::time_point{});
  EXPECT_EQ(b.Refused(Clock::time_point{} + 1s), Clock::time_point{} + 1s + Backoff::kCap);
}

}  // namespace
}  // namespace relay
