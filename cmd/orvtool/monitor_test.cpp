#include "cmd/orvtool/monitor.h"

#include <gtest/gtest.h>

#include "cmd/orvtool/livetest.h"

namespace orvtool {
namespace {

using namespace std::chrono_literals;
using namespace livetest;
using Time = MonitorStats::Time;

const Time t0{};

void feed(MonitorStats& s, const Bytes& b, Time at) { s.Feed(b, at); }

std::string joined(const std::vector<std::string>& lines) {
  std::string a;
  for (const auto& l : lines) a += l + "\n";
  return a;
}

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

TEST(MonitorStats, ShowsCountRateAndAgeOfEachTypeSoAStoppedTypeStandsOut) {
  MonitorStats s(t0);
  for (int i = 0; i < 20; ++i) {
    feed(s, rtcmFrame(1077, 40), t0 + i * 1s);  // 1 Hz for 20 s
    if (i < 5) feed(s, rtcmFrame(1005, 19), t0 + i * 1s);  // stops after 4 s
  }
  const Time now = t0 + 19s + 500ms;
  const nlohmann::json j = s.Json(now);
  ASSERT_EQ(j["rtcm"].size(), 2u);
  EXPECT_EQ(j["rtcm"][0]["type"], 1005);
  EXPECT_EQ(j["rtcm"][0]["count"], 5);
  EXPECT_DOUBLE_EQ(j["rtcm"][0]["rate_per_s"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(j["rtcm"][0]["seconds_since_last"].get<double>(), 15.5);
  EXPECT_EQ(j["rtcm"][1]["count"], 20);
  EXPECT_DOUBLE_EQ(j["rtcm"][1]["rate_per_s"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(j["rtcm"][1]["seconds_since_last"].get<double>(), 0.5);
  EXPECT_EQ(j["bytes"], 20 * 46 + 5 * 25);
  EXPECT_EQ(j["outside_bytes"], 0);

  const std::string screen = joined(s.Screen(now, "monitor"));
  EXPECT_NE(screen.find("        1005         5     0.00   15.5 s"), std::string::npos) << screen;
  EXPECT_NE(screen.find("        1077        20     1.00    0.5 s"), std::string::npos) << screen;
}

// Redraws come just after a second begins: a rate that counted that second
// over a whole one would read 10 % low at 1 Hz.
TEST(MonitorStats, RateAtARedrawCountsWholeSecondsOnly) {
  MonitorStats s(t0);
  for (int i = 0; i < 15; ++i) {
    feed(s, rtcmFrame(1005, 19), t0 + i * 1s + 100ms);  // 25 bytes at 1 Hz
    if (i != 4 && i != 11 && i != 13) continue;
    const Time redraw = t0 + (i + 1) * 1s + 1ms;
    SCOPED_TRACE(i + 1);
    EXPECT_DOUBLE_EQ(s.Json(redraw)["rtcm"][0]["rate_per_s"].get<double>(), 1.0);
    EXPECT_NE(s.Line(redraw).find(" 25 B/s "), std::string::npos) << s.Line(redraw);
  }
}

TEST(MonitorStats, RateInTheFirstSecondsIsOverTheTimeSoFar) {
  MonitorStats s(t0);
  for (int i = 0; i < 4; ++i) feed(s, rtcmFrame(1074, 30), t0 + i * 500ms);
  EXPECT_DOUBLE_EQ(s.Json(t0 + 2s)["rtcm"][0]["rate_per_s"].get<double>(), 2.0);
}

TEST(MonitorStats, CountsAlsNmeaAndFailuresAndHintsAtTheSpeedWhenMostBytesFitNoFrame) {
  MonitorStats s(t0);
  feed(s, cat({als(0x05, 0x01, {6, 1}), als(0x05, 0x01, {6, 2}), als(0x0A, 0x02, {}), nmea("GPGGA,1"),
               damaged(rtcmFrame(1005, 19), 8), Bytes(100, 0x55), rtcmFrame(1077, 200), rtcmFrame(1077, 200)}),
       t0 + 1s);
  EXPECT_FALSE(s.GarbageHigh(t0 + 1s));
  feed(s, Bytes(1000, 0x55), t0 + 2s);
  EXPECT_TRUE(s.GarbageHigh(t0 + 2s));
  EXPECT_FALSE(s.GarbageHigh(t0 + 13s));  // those bytes have left the window

  const nlohmann::json j = s.Json(t0 + 2s);
  EXPECT_EQ(j["als"], nlohmann::json::parse(R"([{"group":5,"sub":1,"count":2},{"group":10,"sub":2,"count":1}])"));
  EXPECT_EQ(j["nmea"], nlohmann::json::parse(R"({"GPGGA":1})"));
  EXPECT_EQ(j["checksum_failures"]["rtcm"], 1);
  EXPECT_TRUE(j["wrong_baud_hint"].get<bool>());
  const std::string line = s.Line(t0 + 2s);
  EXPECT_EQ(line.find("2s "), 0u) << line;
  EXPECT_TRUE(line.ends_with(" bad 1 | rtcm 1077:2 | als 0501:2 0A02:1 | nmea GPGGA:1 | wrong baud rate?")) << line;
}

TEST(ScreenPainter, RedrawsOverThePreviousScreenAndClearsWhatIsLeft) {
  ScreenPainter p;
  EXPECT_EQ(p.Paint({"a", "b", "c"}), "a\x1b[K\nb\x1b[K\nc\x1b[K\n\x1b[J");
  EXPECT_EQ(p.Paint({"d"}), "\x1b[3A\rd\x1b[K\n\x1b[J");
}

// A line that wrapped, or a screen taller than the window, would put the
// cursor somewhere the next redraw does not expect: each old screen would
// stay behind.
TEST(ScreenPainter, KeepsEachScreenWithinTheWindow) {
  ScreenPainter p;
  EXPECT_EQ(p.Paint({"abcdefgh", "\xc2\xb0\xc2\xb0\xc2\xb0\xc2\xb0\xc2\xb0\xc2\xb0"}, TerminalSize{6, 24}),
            "abcde\x1b[K\n\xc2\xb0\xc2\xb0\xc2\xb0\xc2\xb0\xc2\xb0\x1b[K\n\x1b[J");
  EXPECT_EQ(p.Paint({"1", "2", "3", "4", "5", "6"}, TerminalSize{80, 5}),
            "\x1b[2A\r1\x1b[K\n2\x1b[K\n3\x1b[K\n(3 more lines: enlarge the window)\x1b[K\n\x1b[J");
  // The last screen stays whole: nothing redraws over it.
  EXPECT_EQ(p.Paint({"abcdefgh"}), "\x1b[4A\rabcdefgh\x1b[K\n\x1b[J");
}

}  // namespace
}  // namespace orvtool
