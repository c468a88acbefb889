/*
 * Checks FormatDuration against a table of durations and their exact texts. Neighbouring rows
 * straddle the unit changes, such as 999ns and 1us or 59999ms and 60s, where a wrong bound would
 * show.
 */
#include "internal/text/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

namespace text {
namespace {

using namespace std::chrono_literals;

struct durationCase {
  std::chrono::nanoseconds d;
  std::string_view want;
};

// The last two rows are the ends of the 64-bit range; the minimum's magnitude is one more than the
// maximum, so a signed negation could not hold it.
TEST(FormatDuration, PicksTheUnitAndDropsTrailingZeros) {
  const durationCase cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {1001ns, "1.001\u00b5s"},
      {999999ns, "999.999\u00b5s"},
      {1ms, "1ms"},
      {100ms, "100ms"},
      {1500us, "1.5ms"},
      {1000001ns, "1.000001ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {1000000001ns, "1.000000001s"},
      {59999ms, "59.999s"},
      {60s, "1m0s"},
      {61500ms, "1m1.5s"},
      {3599s, "59m59s"},
      {1h, "1h0m0s"},
      {3661s, "1h1m1s"},
      {100h + 10ms, "100h0m0.01s"},
      {std::chrono::milliseconds(9223372036854), "2562047h47m16.854s"},
      {-1ns, "-1ns"},
      {-1500us, "-1.5ms"},
      {-1500ms, "-1.5s"},
      {-60s, "-1m0s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  // EXPECT_EQ goes on after a mismatch, and the count names the row that failed.
  for (const durationCase& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count() << "ns";
}

}  // namespace
}  // namespace text
