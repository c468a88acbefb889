/*
 * Checks that the splitter reports the same events whether a stream arrives whole or one byte at a
 * time, and that bytes outside valid frames are counted exactly. A recording sink turns the
 * callbacks into lines of text, so one string per case fixes both order and counts. Two further
 * tests cover an unfinished frame and an ALS length over the limit.
 */
#include "cmd/orvtool/framesplit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/livetest.h"

namespace orvtool {
namespace {

using namespace livetest;

// Writes what the sink hears as one line per event; garbage runs summed.
struct log final : FrameSink {
  std::string s;
  std::size_t garbage = 0;
  // Runs before each event line, so a garbage run lands ahead of the frame that ended it; a run at
  // the end of the input needs a call from the test.
  void flush() {
    if (garbage > 0) s += "garbage " + std::to_string(garbage) + "\n";
    garbage = 0;
  }
  void OnAls(std::uint8_t g, std::uint8_t sub, std::span<const std::uint8_t> p) override {
    flush();
    s += "als " + std::to_string(g) + "/" + std::to_string(sub) + " " + std::to_string(p.size()) + "\n";
  }
  void OnRtcm(int type, std::span<const std::uint8_t> p) override {
    flush();
    s += "rtcm " + std::to_string(type) + " " + std::to_string(p.size()) + "\n";
  }
  void OnNmea(std::string_view a) override {
    flush();
    s += "nmea " + std::string(a) + "\n";
  }
  void OnBadFrame(FrameKind k) override {
    flush();
    s += k == FrameKind::Als ? "bad als\n" : k == FrameKind::Rtcm ? "bad rtcm\n" : "bad nmea\n";
  }
  void OnGarbage(std::size_t n) override { garbage += n; }
};

TEST(FrameSplitter, FindsEachKindAndCountsEveryOtherByteWholeOrByteByByte) {
  struct Case {
    const char* name;
    Bytes in;
    const char* want;
  };
  // A damaged frame is expected as garbage of its full size: the ALS one has 2 sync, 2 group and
  // sub, 2 length, 3 payload and 2 checksum bytes, 11 in all; the RTCM one has 3 + 30 + 3 = 36.
  const Case cases[] = {
      {"clean mix", cat({als(5, 1, {6, 1}), rtcmFrame(1005, 19), nmea("GPGGA,1,2"), rtcmFrame(1077, 200)}),
       "als 5/1 2\nrtcm 1005 19\nnmea GPGGA\nrtcm 1077 200\n"},
      {"noise between frames", cat({text("xx"), als(10, 2, {}), text("$$\xF1"), nmea("GNRMC", "\n")}),
       "garbage 2\nals 10/2 0\ngarbage 3\nnmea GNRMC\n"},
      {"bad ALS checksum", cat({damaged(als(6, 1, {1, 2, 3}), 9), rtcmFrame(1006, 21)}),
       "bad als\ngarbage 11\nrtcm 1006 21\n"},
      {"bad CRC", cat({damaged(rtcmFrame(1033, 30), 10), als(5, 0, {6, 2})}), "bad rtcm\ngarbage 36\nals 5/0 2\n"},
      {"bad NMEA checksum", cat({damaged(nmea("GPGSV,1"), 4, 0x01), nmea("GPGSA")}), "bad nmea\ngarbage 13\nnmea GPGSA\n"},
      {"frame inside a damaged one",
       cat({Bytes{0xD3, 0x00, 0x30}, rtcmFrame(1074, 20), Bytes(40, 0x55)}),
       "bad rtcm\ngarbage 3\nrtcm 1074 20\ngarbage 40\n"},
      {"zero-length RTCM", cat({Bytes{0xD3, 0x00, 0x00}, nmea("GPGGA")}), "garbage 3\nnmea GPGGA\n"},
      {"sentence with a control character", cat({text("$GP\x01GA*00\r\n"), nmea("GPGGA")}), "garbage 11\nnmea GPGGA\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log whole, bytes;
    FrameSplitter a, b;
    a.Feed(c.in, whole);
    // The span covers the loop's own copy of one byte, so the splitter must store what it needs
    // beyond the call.
    for (std::uint8_t x : c.in) b.Feed(std::span<const std::uint8_t>(&x, 1), bytes);
    whole.flush();
    bytes.flush();
    EXPECT_EQ(whole.s, c.want);
    EXPECT_EQ(bytes.s, c.want);
    EXPECT_EQ(a.Pending(), 0u);
  }
}

TEST(FrameSplitter, HoldsAnUnfinishedFrameUntilItsLastByte) {
  const Bytes f = rtcmFrame(1230, 40);
  log l;
  FrameSplitter s;
  s.Feed(std::span<const std::uint8_t>(f).first(f.size() - 1), l);
  EXPECT_EQ(l.s, "");
  // Garbage reaches l.s only through a flush, so this count is what shows that 45 of the 46 bytes
  // are still held.
  EXPECT_EQ(s.Pending(), f.size() - 1);
  s.Feed(std::span<const std::uint8_t>(f).last(1), l);
  EXPECT_EQ(l.s, "rtcm 1230 40\n");
}

TEST(FrameSplitter, GivesUpOnAnAlsLengthBeyondTheLimitAtOnce) {
  // FF FF claims 65535 payload bytes, more than kMaxAlsPayload; waiting for them would hold back
  // the sentence behind.
  const Bytes in = cat({text("\xF1\xD9\x01\x02\xFF\xFF"), nmea("GPGGA")});
  log l;
  FrameSplitter s;
  s.Feed(in, l);
  l.flush();
  EXPECT_EQ(l.s, "garbage 6\nnmea GPGGA\n");
}

}  // namespace
}  // namespace orvtool
