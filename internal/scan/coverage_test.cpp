/*
 * Checks the byte accounting in two ways. Small sets of spans are added in the order their ends
 * would arrive, and the total and each byte's state are compared with an expected count and a
 * plain bitmap. Then a long run of short frames shows that old spans are forgotten while the
 * totals stay.
 */
#include "internal/scan/coverage.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace scan {
namespace {

TEST(Coverage, CountsEachByteOnceHoweverFramesOverlap) {
  using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const struct {
    const char* name;
    Spans add;
    std::uint64_t covered;
  } cases[] = {
      {"apart", {{0, 10}, {12, 20}}, 18},
      {"touching", {{0, 10}, {10, 20}}, 20},
      {"a frame inside the payload of one that ends later", {{10, 20}, {0, 30}}, 30},
      {"a sentence's line end after it", {{5, 14}, {5, 15}, {5, 16}}, 11},
      {"one frame reaching back over two with a gap", {{2, 4}, {6, 8}, {1, 9}, {20, 25}}, 13},
      {"a late start reaching into the last", {{0, 10}, {20, 30}, {25, 40}}, 30},
      {"empty", {{7, 7}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Coverage cov;
    std::vector<bool> ref;
    for (const auto& [s, e] : c.add) {
      cov.Add(s, e);
      if (ref.size() < e) ref.resize(e);
      for (auto i = s; i < e; ++i) ref[i] = true;
    }
    EXPECT_EQ(cov.Covered(), c.covered);
    for (std::uint64_t i = 0; i < ref.size(); ++i) EXPECT_EQ(cov.Contains(i), ref[i]) << "byte " << i;
  }
}

// Memory stays bounded over a long stream: early bytes are forgotten, the
// count is not.
TEST(Coverage, KeepsOnlyWhatALaterFrameCanReach) {
  const std::uint64_t n = 100 * kLongestFrame / 10 * 10;
  Coverage cov;
  for (std::uint64_t at = 0; at < n; at += 10) cov.Add(at, at + 8);
  EXPECT_EQ(cov.Covered(), n / 10 * 8);
  // The last frame starts at n - 10, so the newest end is n - 2. Rounding down to a multiple of
  // ten gives a frame's first byte, and 9 more falls in the two-byte gap after it.
  const std::uint64_t reach = n - 2 - kLongestFrame;
  EXPECT_TRUE(cov.Contains(reach - reach % 10));
  EXPECT_FALSE(cov.Contains(reach - reach % 10 + 9));
  EXPECT_FALSE(cov.Contains(5));
  EXPECT_EQ(cov.FirstStart(), 0u);
  EXPECT_EQ(cov.LastEnd(), n - 2);
}

}  // namespace
}  // namespace scan
