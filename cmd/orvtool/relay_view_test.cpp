/*
 * Checks the text of RelayView's screens by calling Screen with made-up endpoint accounts and
 * times, without a relay or a real clock. One test covers rows, rates and the event list, the
 * other the rover line, which the view takes from a RelayWatch fed with GGA bytes.
 */
#include "cmd/orvtool/relay_view.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvtool {
namespace {

using namespace std::chrono_literals;

// Not zero, so that a view printing absolute time would show 1002 s where 2 s is expected.
const LiveClock::time_point t0{std::chrono::seconds(1000)};

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// One row per endpoint with its figures and state, the rate over the last
// second or more, and the last state changes below, the oldest dropped.
TEST(RelayView, ARowPerEndpointAndTheLastChanges) {
  RelayView v(t0);
  RelayWatch watch(t0, {}, false);
  std::vector<relay::EndpointStats> st(3);
  st[0].name = "ntrip://127.0.0.1:2101/BASE";
  st[0].source = true;
  st[0].state = "connected";
  st[0].types = "1005(10),1077(1)";
  st[1].name = "/dev/ttyUSB1";
  st[1].state = "writing";
  st[2].name = "ntripc://:2101/BASE";
  st[2].state = "2 clients";
  st[2].clientsSeen = 3;
  st[2].slowDropped = 1;
  v.Screen(st, watch, t0);
  st[0].bytes = st[1].bytes = 24'000;
  st[0].frames = st[1].frames = 200;
  st[0].ggaSent = 2;
  st[1].missed = 700;
  // Seven changes against kEventsShown of 5: numbers 0 and 1 fall out, 2 to 6 remain.
  for (int i = 0; i < 7; ++i) v.Event("change " + std::to_string(i), t0 + std::chrono::seconds(i));
  const std::vector<std::string> lines = v.Screen(st, watch, t0 + 2s);
  const std::string s = joined(lines);
  EXPECT_EQ(lines[0], "relay  up 2 s  (Ctrl+C ends)");
  // 24,000 bytes over the 2 s since t0 make 12.0 kB/s.
  EXPECT_EQ(lines[1], "from ntrip://127.0.0.1:2101/BASE    24.0 kB     200 frames    12.0 kB/s  GGA sent 2  connected");
  EXPECT_EQ(lines[2], "to   /dev/ttyUSB1                   24.0 kB     200 frames    12.0 kB/s  missed 700 B  writing");
  // A destination shows its missed bytes even at 0; the slow count appears because clients were
  // seen.
  EXPECT_EQ(
      lines[3],
      "to   ntripc://:2101/BASE                0 B       0 frames        0 B/s  missed 0 B  1 slow dropped  2 clients");
  EXPECT_EQ(lines[4], "types  1005(10),1077(1)");
  EXPECT_EQ(s.find("change 1"), std::string::npos) << s;
  EXPECT_NE(s.find("     2s  change 2\n     3s  change 3\n"), std::string::npos) << s;
  EXPECT_TRUE(s.ends_with("     6s  change 6\n")) << s;
  // Within a second of the last rates they stand.
  st[0].bytes = 90'000;
  // Only 0.5 s after the last sample, so the rate holds; measured anew it would be 66,000 bytes in
  // 0.5 s, 132 kB/s.
  EXPECT_NE(v.Screen(st, watch, t0 + 2500ms)[1].find(" 12.0 kB/s"), std::string::npos);
}

TEST(RelayView, ShowsTheRoversFixOnceAGGACame) {
  RelayView v(t0);
  RelayWatch watch(t0, {}, false);
  std::vector<relay::EndpointStats> st(1);
  st[0].source = true;
  EXPECT_EQ(joined(v.Screen(st, watch, t0)).find("rover"), std::string::npos);
  // The fields read below are quality 5 (float), 09 satellites and a correction age of 2.0 s.
  const std::string gga = "$GNGGA,120000.00,4630.6000,N,00731.2000,E,5,09,0.8,560.000,M,,,2.0,0042*0E\r\n";
  const std::vector<std::uint8_t> bytes(gga.begin(), gga.end());
  EXPECT_EQ(watch.RoverBytes(bytes, t0 + 1s), nmea::Fix::kFloat);
  EXPECT_EQ(watch.RoverBytes(bytes, t0 + 2s), std::nullopt);  // no change
  EXPECT_EQ(watch.RoverGGA(), gga.substr(0, gga.find('*') + 3) + "\r\n");
  // The 3 s run from the second sentence, at t0 + 2 s: a GGA that changes nothing still renews the
  // time.
  EXPECT_NE(joined(v.Screen(st, watch, t0 + 5s)).find("rover  float  age 2.0 s  9 satellites  (GGA 3 s ago)"),
            std::string::npos);
}

}  // namespace
}  // namespace orvtool
