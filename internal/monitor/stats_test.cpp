/*
 * Checks a per-second count whose Sum takes in both end seconds, and which loses a second's count
 * when a later one reuses its bucket.
 */
#include "internal/monitor/stats.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

TEST(TenSeconds, HoldsTheCurrentSecondAndTheTenBefore) {
  TenSeconds w;
  w.Add(0, 5);
  w.Add(3, 1);
  w.Add(10, 2);
  EXPECT_EQ(w.Sum(0, 10), 8);
  EXPECT_EQ(w.Sum(0, 9), 6);
  EXPECT_EQ(w.Sum(1, 10), 3);
  w.Add(11, 4);  // reuses second 0's bucket
  EXPECT_EQ(w.Sum(0, 11), 7);
  w.Add(11, -4);
  EXPECT_EQ(w.Sum(1, 11), 3);
  EXPECT_EQ(w.Sum(20, 30), 0);
}

}  // namespace
}  // namespace monitor
