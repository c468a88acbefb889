/*
 * Pins down the arithmetic of LatencyMs around a week's end, then the running figures that Latency
 * keeps through Add. Arrivals are given relative to one Sunday midnight UTC, so the 18 s between
 * GPS time and UTC show up in the expected values.
 */
#include "internal/scan/latency.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace scan {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kWeekMs = 7LL * 86'400'000;

// 2026-01-04 00:00:00 UTC: GPS week 2400 began 18 s before, at 23:59:42 UTC.
Latency::WallTime Utc(std::chrono::milliseconds sinceSundayMidnight) {
  return Latency::WallTime{} + std::chrono::seconds(1'767'484'800) + sinceSundayMidnight;
}

TEST(LatencyTest, ArrivalLessObservationAcrossTheWeekEnd) {
  struct Case {
    const char* name;
    std::chrono::milliseconds arrival;  // UTC, from Sunday midnight
    std::int64_t gpsMs;                 // the epoch's time as scan counts it
    std::int64_t want;
  };
  // Second row: 17 s before midnight UTC is 1 s into the new GPS week, and the observation lies 1
  // s before that week, hence 2000 ms.
  const Case cases[] = {
      {"mid-week", 3h + 1200ms, (3 * 3600 + 18) * 1000LL, 1200},
      {"observed before the week's end, arrived after", -17'000ms, kWeekMs - 1000, 2000},
      {"arrived before the week's end, observed after", -18'500ms, 0, -500},
      {"a stream's counting on past its first week", 3h + 1200ms, kWeekMs + (3 * 3600 + 18) * 1000LL, 1200},
  };
  for (const Case& c : cases) EXPECT_EQ(LatencyMs(Utc(c.arrival), c.gpsMs), c.want) << c.name;
}

TEST(LatencyTest, MeanMaxLastOverTheEpochs) {
  Latency l;
  EXPECT_EQ(l.Epochs(), 0u);
  EXPECT_EQ(l.MeanS(), 0.0);
  const std::int64_t tow = (3 * 3600 + 18) * 1000LL;
  l.Add(Utc(3h + 900ms), tow);               // 0.9 s
  l.Add(Utc(3h + 1s + 2100ms), tow + 1000);  // 2.1 s
  l.Add(Utc(3h + 2s + 600ms), tow + 2000);   // 0.6 s
  EXPECT_EQ(l.Epochs(), 3u);
  EXPECT_DOUBLE_EQ(l.MeanS(), 1.2);
  EXPECT_DOUBLE_EQ(l.MaxS(), 2.1);
  EXPECT_DOUBLE_EQ(l.LastS(), 0.6);
}

// Latencies of -500 and -200 ms: the maximum must start from the first epoch, since starting from
// zero would give 0.
TEST(LatencyTest, MaxOfEpochsAllAheadOfTheClock) {
  Latency l;
  l.Add(Utc(-18'500ms), 0);
  l.Add(Utc(-18'200ms), 0);
  EXPECT_DOUBLE_EQ(l.MaxS(), -0.2);
}

}  // namespace
}  // namespace scan
