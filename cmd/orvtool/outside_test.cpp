// baud, monitor and scan report the same bytes outside any frame for the
// same recording: they share one account of what a frame covers.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/baud.h"
#include "cmd/orvtool/io_testhelp.h"
#include "cmd/orvtool/live_testhelp.h"
#include "cmd/orvtool/monitor.h"

namespace orvtool {
namespace {

using namespace livetest;
using namespace std::chrono_literals;

// The share is kept beside the count so that two commands that agree on the bytes outside but
// divide by different totals are still told apart.
struct outsideShare {
  std::uint64_t outside = 0;
  double share = 0;
};

// Runs the whole command with the recording on standard input ("-"), so the figures have passed
// through scan's own JSON report.
outsideShare byScan(const Bytes& in) {
  const testing::Ran r = testing::Run(CmdScan, {"-json", "-"}, std::string(in.begin(), in.end()));
  EXPECT_EQ(r.status, kExitOK) << r.err;
  const nlohmann::json f = nlohmann::json::parse(r.out)["files"][0];
  return {f["outside_bytes"].get<std::uint64_t>(), f["outside_share"].get<double>()};
}

// Fed in uneven pieces, as a port delivers them.
outsideShare byMonitor(const Bytes& in) {
  const MonitorStats::Time t0{};
  MonitorStats m(t0);
  // Piece sizes run 1, 4, 13, 40, 121, 364, 96 and stay between 1 and 997: the + 1 keeps a piece
  // from being empty, which would stop the loop from advancing. at moves on by the old n before n
  // changes, and min trims the last piece.
  for (std::size_t at = 0, n = 1; at < in.size(); at += n, n = n * 3 % 997 + 1) {
    m.Feed(std::span<const std::uint8_t>(in).subspan(at, std::min(n, in.size() - at)), t0 + 1ms * at);
  }
  const nlohmann::json j = m.JSON(t0 + 1s * in.size());
  return {j["outside_bytes"].get<std::uint64_t>(), j["outside_share"].get<double>()};
}

outsideShare byBaud(const Bytes& in) {
  scan::FrameSplitter s;
  for (std::size_t at = 0; at < in.size(); at += 4096) {
    s.Feed(std::span<const std::uint8_t>(in).subspan(at, std::min<std::size_t>(4096, in.size() - at)));
  }
  RateTally t;
  // Taken once, after the last piece, so that the tally covers the whole input.
  t.Take(s);
  return {t.outside, t.OutsideShare()};
}

TEST(OutsideFrames, BaudMonitorAndScanGiveTheSameShareForTheSameRecording) {
  Bytes sentences;
  for (int i = 0; i < 20; ++i) {
    sentences = cat({sentences, nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
                     nmea("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")});
  }
  const Bytes f = rtcmFrame(1077, 120);
  const Bytes capture = testsupport::ReadBytes(std::string(ORVELLO_SOURCE_DIR) +
                                               "/testdata/rtcm/gnssconv_trimble.rtcm");
  ASSERT_FALSE(capture.empty());
  // In the last row the bytes outside are the 4 of "junk", the whole damaged frame (120 of payload
  // and 6 of framing), the 3 of "$GP" and the 50 of the cut-off frame, 183 together. The sentence
  // carried inside the ALS frame adds nothing, since that frame covers it.
  const struct {
    const char* name;
    Bytes in;
    std::uint64_t outside;
  } cases[] = {
      {"a clean NMEA stream", sentences, 0},
      {"a real capture", capture, 122},
      {"everything at once",
       cat({text("junk"), als(5, 1, {6, 1}), nmea("GNGSA,A,3", "\n"), damaged(f, 40), f, als(8, 2, nmea("GPTXT,hello")),
            text("$GP"), f, Bytes(f.begin(), f.begin() + 50)}),
       4 + f.size() + 3 + 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const outsideShare s = byScan(c.in), m = byMonitor(c.in), b = byBaud(c.in);
    EXPECT_EQ(s.outside, c.outside);
    EXPECT_EQ(m.outside, c.outside);
    EXPECT_EQ(b.outside, c.outside);
    EXPECT_DOUBLE_EQ(m.share, s.share);
    EXPECT_DOUBLE_EQ(b.share, s.share);
    EXPECT_DOUBLE_EQ(s.share, static_cast<double>(c.outside) / static_cast<double>(c.in.size()));
  }
}

}  // namespace
}  // namespace orvtool
