/*
 * Feeds StreamInfo frames at made-up times and checks the line it builds, first for a stream of
 * three message types and then for none at all. No clock is read, so the periods come out the same
 * on every run.
 */
#include "internal/ntrip/sourcetable.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/wire.h"

namespace ntrip {
namespace {

using namespace std::chrono_literals;

TEST(Sourcetable, FilledFromTheStream) {
  // The standard's example 1005: station 2003.
  const std::vector<std::uint8_t> station = {0xD3, 0x00, 0x13, 0x3E, 0xD7, 0xD3, 0x02, 0x02, 0x98,
                                             0x0E, 0xDE, 0xEF, 0x34, 0xB4, 0xBD, 0x62, 0xAC, 0x09,
                                             0x41, 0x98, 0x6F, 0x33, 0x36, 0x0B, 0x98};
  // Two signals here and one in the GLONASS frame: the carrier field must show the larger, 2.
  const auto gps = testsupport::RTCMFrame(testsupport::MSMPayload(1077, 0, {1, 2}, {2, 15}, {40, 40, 40, 40}));
  const auto glo = testsupport::RTCMFrame(testsupport::MSMPayload(1087, 0, {1}, {2}, {40}));
  StreamInfo info;
  const auto t0 = StreamInfo::Clock::time_point{};
  // The station message comes at 0, 10 and 20 s, the others every second. The steady 10 ms lag of
  // one type leaves its period at 1.
  for (int s = 0; s <= 20; ++s) {
    const auto t = t0 + std::chrono::seconds(s);
    if (s % 10 == 0) info.OnFrame(station, t);
    info.OnFrame(gps, t);
    info.OnFrame(glo, t + 10ms);
  }
  EXPECT_EQ(info.Types(), "1005(10),1077(1),1087(1)");
  EXPECT_EQ(info.Systems(), "GPS+GLO");
  const std::string str = info.STR("BASE", true);
  EXPECT_TRUE(str.starts_with("STR;BASE;BASE;RTCM 3.2;1005(10),1077(1),1087(1);2;GPS+GLO;;;")) << str;
  EXPECT_NE(str.find(";orvtool;none;B;N;"), std::string::npos) << str;
  // The standard's example station, near 38.8 N 77.06 W.
  EXPECT_NE(str.find(";;;38.80;-77.06;0;0;"), std::string::npos) << str;
}

TEST(Sourcetable, EmptyStream) {
  StreamInfo info;
  // Unknown fields stay empty or zero.
  EXPECT_EQ(info.STR("M", false), "STR;M;M;RTCM 3;;0;;;;0.00;0.00;0;0;orvtool;none;N;N;0;");
}

}  // namespace
}  // namespace ntrip
