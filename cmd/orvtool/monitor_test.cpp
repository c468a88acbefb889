#include "cmd/orvtool/monitor.h"

#include <gtest/gtest.h>

namespace orvtool {
namespace {

using namespace std::chrono_literals;
using Time = MonitorStats::Time;

const Time t0{};

// One RTCM frame of `type` received at `at`, 100 bytes on the line.
void frame(MonitorStats& s, int type, Time at) {
  s.OnBytes(100, at);
  s.OnRtcm(type, {});
}

TEST(TenSeconds, SumsOnlyTheLastTenWholeSeconds) {
  TenSeconds w;
  w.Add(0, 5);
  w.Add(3, 1);
  w.Add(9, 2);
  EXPECT_EQ(w.Sum(9), 8u);
  EXPECT_EQ(w.Sum(10), 3u);  // second 0 has left the window
  w.Add(13, 4);              // reuses second 3's bucket
  EXPECT_EQ(w.Sum(13), 6u);
  EXPECT_EQ(w.Sum(30), 0u);
}

TEST(MonitorStats, ShowsCountRateAndAgeOfEachTypeSoAStoppedTypeStandsOut) {
  MonitorStats s(t0, nullptr);
  for (int i = 0; i < 20; ++i) frame(s, 1077, t0 + i * 1s);  // 1 Hz for 20 s
  for (int i = 0; i < 5; ++i) frame(s, 1005, t0 + i * 1s);   // stops after 4 s
  const nlohmann::json j = s.Json(t0 + 19s + 500ms);
  ASSERT_EQ(j["rtcm"].size(), 2u);
  EXPECT_EQ(j["rtcm"][0]["type"], 1005);
  EXPECT_EQ(j["rtcm"][0]["count"], 5);
  EXPECT_DOUBLE_EQ(j["rtcm"][0]["rate_per_s"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(j["rtcm"][0]["seconds_since_last"].get<double>(), 15.5);
  EXPECT_EQ(j["rtcm"][1]["count"], 20);
  EXPECT_DOUBLE_EQ(j["rtcm"][1]["rate_per_s"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(j["rtcm"][1]["seconds_since_last"].get<double>(), 0.5);
  EXPECT_EQ(j["bytes"], 2500);

  const auto screen = s.Screen(t0 + 19s + 500ms, "monitor");
  const std::string all = [&] {
    std::string a;
    for (const auto& l : screen) a += l + "\n";
    return a;
  }();
  EXPECT_NE(all.find("        1005         5     0.00   15.5 s\n"), std::string::npos) << all;
  EXPECT_NE(all.find("        1077        20     1.00    0.5 s\n"), std::string::npos) << all;
}

TEST(MonitorStats, RateInTheFirstSecondsIsOverTheTimeSoFar) {
  MonitorStats s(t0, nullptr);
  for (int i = 0; i < 4; ++i) frame(s, 1074, t0 + i * 500ms);
  EXPECT_DOUBLE_EQ(s.Json(t0 + 2s)["rtcm"][0]["rate_per_s"].get<double>(), 2.0);
}

TEST(MonitorStats, CountsAlsNmeaAndBadFramesAndHintsAtTheSpeedWhenMostBytesFitNoFrame) {
  MonitorStats s(t0, nullptr);
  s.OnBytes(1000, t0 + 1s);
  s.OnAls(0x05, 0x01, {});
  s.OnAls(0x05, 0x01, {});
  s.OnAls(0x0A, 0x02, {});
  s.OnNmea("GPGGA");
  s.OnBadFrame(FrameKind::Rtcm);
  s.OnBadFrame(FrameKind::Nmea);
  s.OnGarbage(400);
  EXPECT_FALSE(s.GarbageHigh(t0 + 1s));
  s.OnBytes(1000, t0 + 2s);
  s.OnGarbage(900);
  EXPECT_TRUE(s.GarbageHigh(t0 + 2s));
  EXPECT_FALSE(s.GarbageHigh(t0 + 13s));  // those bytes have left the window

  const nlohmann::json j = s.Json(t0 + 2s);
  EXPECT_EQ(j["als"], nlohmann::json::parse(R"([{"group":5,"sub":1,"count":2},{"group":10,"sub":2,"count":1}])"));
  EXPECT_EQ(j["nmea"], nlohmann::json::parse(R"({"GPGGA":1})"));
  EXPECT_EQ(j["bad_checksums"], nlohmann::json::parse(R"({"als":0,"rtcm":1,"nmea":1})"));
  EXPECT_EQ(j["bytes_outside_frames"], 1300);
  EXPECT_TRUE(j["wrong_baud_hint"].get<bool>());
  EXPECT_EQ(s.Line(t0 + 2s),
            "2s 1000 B/s outside 65.0% bad 2 | rtcm | als 0501:2 0A02:1 | nmea GPGGA:1 | wrong baud rate?");
}

TEST(MonitorStats, DistinctNmeaAddressesAreCappedSoMemoryStaysFlat) {
  MonitorStats s(t0, nullptr);
  for (int i = 0; i < 1000; ++i) s.OnNmea("X" + std::to_string(i));
  const nlohmann::json j = s.Json(t0);
  EXPECT_EQ(j["nmea"].size(), 65u);
  EXPECT_EQ(j["nmea"]["other"], 1000 - 64);
}

TEST(ScreenPainter, RedrawsOverThePreviousScreenAndClearsWhatIsLeft) {
  ScreenPainter p;
  EXPECT_EQ(p.Paint({"a", "b", "c"}), "a\x1b[K\nb\x1b[K\nc\x1b[K\n\x1b[J");
  EXPECT_EQ(p.Paint({"d"}), "\x1b[3A\rd\x1b[K\n\x1b[J");
}

}  // namespace
}  // namespace orvtool
