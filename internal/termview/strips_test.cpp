/*
 * Marks chosen seconds and compares the drawn strips with literal text. The cases cover where a
 * strip starts and ends, the width clamp, the limit of the 64-bit history, late marks and the cap
 * on types.
 */
#include "internal/termview/strips.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace termview {
namespace {

TEST(ArrivalStrips, ShowsWhichSecondsBroughtAFrameOldestFirst) {
  ArrivalStrips s;
  // Leaves second at 9 with mask bits 0, 3, 4, 7, 8 and 9 set; the repeated 6 shifts by zero and
  // sets the same bit again.
  for (std::int64_t sec : {0, 1, 2, 5, 6, 6, 9}) s.Mark(1077, sec);
  s.Mark(1005, 3);
  struct Case {
    int type;
    std::int64_t now;
    int width;
    const char* want;
  };
  const Case cases[] = {
      {1077, 9, 10, "###..##..#"},
      {1077, 11, 10, "#..##..#.."},  // seconds go by without frames
      {1077, 4, 8, "   ###.."},      // before the start: blank
      {1005, 9, 10, "...#......"},
      {1019, 9, 5, "....."},  // a type never seen: all gap
      {1077, 9, 0, ""},
      {1077, 9, 99, nullptr},  // at most a minute
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " at " << c.now << " width " << c.width);
    const std::string got = s.Strip(c.type, c.now, c.width, Glyphs::kPlain);
    if (c.want == nullptr) {
      EXPECT_EQ(got.size(), static_cast<std::size_t>(ArrivalStrips::kSeconds));
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(ArrivalStrips, AFrameAfterALongSilenceForgetsTheOldSecondsAndAnOldSecondIsIgnored) {
  ArrivalStrips s;
  s.Mark(1077, 0);
  s.Mark(1077, 100);  // beyond the 64 seconds a mask holds
  s.Mark(1077, 40);   // earlier than the latest: ignored
  EXPECT_EQ(s.Strip(1077, 100, 60, Glyphs::kPlain), std::string(59, '.') + "#");
  // Seconds 162 and 163 lie 62 and 63 past the latest mark, so the range check must reject them
  // before the mask is shifted.
  EXPECT_EQ(s.Strip(1077, 163, 2, Glyphs::kPlain), "..");
  EXPECT_EQ(s.Strip(1077, 101, 3, Glyphs::kBlocks), "\u2591\u2588\u2591");
}

TEST(ArrivalStrips, TypesBeyondTheCapGetNoStripOfTheirOwn) {
  ArrivalStrips s;
  for (int t = 0; t < static_cast<int>(ArrivalStrips::kMaxTypes) + 5; ++t) s.Mark(1000 + t, 1);
  EXPECT_EQ(s.Strip(1000, 1, 1, Glyphs::kPlain), "#");
  // Type 1064 is the 65th, so Mark kept no row for it.
  EXPECT_EQ(s.Strip(1000 + static_cast<int>(ArrivalStrips::kMaxTypes), 1, 1, Glyphs::kPlain), ".");
}

}  // namespace
}  // namespace termview
