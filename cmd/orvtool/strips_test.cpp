/*
 * Tests the strips that show, one column per second, when frames of a type arrived. The first
 * tests drive ArrivalStrips directly: Mark notes a type's seconds and Strip draws them as seen
 * from a given second. A later test feeds frames to MonitorStats and reads the strip out of the
 * screen's rows, and the last one runs the whole monitor on a fake port. Times are passed in as
 * arguments except in that last test, which runs for 50 ms of real time.
 */
#include "cmd/orvtool/strips.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvtool {
namespace {

TEST(ArrivalStrips, ShowsWhichSecondsBroughtAFrameOldestFirst) {
  ArrivalStrips s;
  // Second 6 is marked twice yet fills one column: a strip tells whether a frame came, not how
  // many.
  for (std::int64_t sec : {0, 1, 2, 5, 6, 6, 9}) s.Mark(1077, sec);
  s.Mark(1005, 3);
  struct Case {
    int type;
    std::int64_t now;
    int width;
    const char* want;
  };
  // The last column is second now, the first is now - width + 1. At 11 with width 10 the strip
  // covers seconds 2 to 11; at 4 with width 8 it starts at -3, hence three blanks, and the marks
  // at 5, 6 and 9 lie past its end.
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
  // These columns are seconds 41 to 100, so the mark in the last one shows that the late call for
  // 40 did not displace 100.
  EXPECT_EQ(s.Strip(1077, 100, 60, Glyphs::kPlain), std::string(59, '.') + "#");
  EXPECT_EQ(s.Strip(1077, 163, 2, Glyphs::kPlain), "..");
  EXPECT_EQ(s.Strip(1077, 101, 3, Glyphs::kBlocks), "\u2591\u2588\u2591");
}

TEST(ArrivalStrips, TypesBeyondTheCapGetNoStripOfTheirOwn) {
  ArrivalStrips s;
  for (int t = 0; t < static_cast<int>(ArrivalStrips::kMaxTypes) + 5; ++t) s.Mark(1000 + t, 1);
  EXPECT_EQ(s.Strip(1000, 1, 1, Glyphs::kPlain), "#");
  // The first type past the cap: its mark was dropped, so it reads like a type never seen, while
  // type 1000 above kept its strip.
  EXPECT_EQ(s.Strip(1000 + static_cast<int>(ArrivalStrips::kMaxTypes), 1, 1, Glyphs::kPlain), ".");
}

TEST(LocaleIsUTF8, TheFirstVariableThatIsSetDecides) {
  struct Case {
    const char *all, *ctype, *lang;
    bool want;
  };
  // An empty variable counts as unset, so "C.UTF-8" decides in the fourth case, whereas a set "C"
  // overrides a UTF-8 lang.
  const Case cases[] = {
      {nullptr, nullptr, "en_GB.UTF-8", true}, {nullptr, nullptr, "de_DE.utf8", true},
      {"C", nullptr, "en_GB.UTF-8", false},    {"", "C.UTF-8", "C", true},
      {nullptr, nullptr, nullptr, false},      {nullptr, nullptr, "POSIX", false},
  };
  for (const Case& c : cases) {
    // Null pointers are replaced because streaming a null char pointer is undefined.
    SCOPED_TRACE(::testing::Message() << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " "
                                      << (c.lang ? c.lang : "-"));
    EXPECT_EQ(LocaleIsUTF8(c.all, c.ctype, c.lang), c.want);
  }
}

}  // namespace
}  // namespace orvtool

#include "cmd/orvtool/live_testhelp.h"
#include "cmd/orvtool/monitor.h"
#include "internal/testsupport/ports.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace orvtool {
namespace {

using namespace std::chrono_literals;

// The strip fills what the window leaves beside the table, newest second
// last, and a window too narrow for a useful strip gets none.
TEST(MonitorStats, EachTypeHasAStripOfItsLastSecondsThatFitsTheWindow) {
  const MonitorStats::Time t0{};
  MonitorStats s(t0);
  for (int i = 0; i < 70; ++i) {
    if (i % 10 != 3) s.Feed(livetest::rtcmFrame(1077, 40), t0 + i * 1s + 100ms);
  }
  const auto rowOf = [](const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
      if (l.starts_with("        1077")) return l;
    }
    return std::string();
  };
  // Seconds 10 to 69; the current one (70) has only begun.
  std::string want;
  for (int sec = 10; sec < 70; ++sec) want += sec % 10 == 3 ? '.' : '#';
  const MonitorStats::Time now = t0 + 70s + 200ms;
  constexpr std::size_t kTable = 42;  // the columns before the strip
  struct Case {
    int cols;
    std::size_t strip;
  };
  // No width (0) and 200 columns both give the full 60. Otherwise the strip gets cols - 42 - 1, so
  // 100 gives 57 and 60 gives 17; at 52 only 9 would remain, too few to draw.
  for (const Case c : {Case{0, 60}, Case{200, 60}, Case{100, 57}, Case{60, 17}, Case{52, 0}}) {
    SCOPED_TRACE(c.cols);
    const std::string row = rowOf(s.Screen(now, "m", {c.cols, Glyphs::kPlain}));
    if (c.strip == 0) {
      EXPECT_EQ(row.substr(kTable - 2), "  GPS MSM7");
      continue;
    }
    // A shortened strip drops its oldest seconds: 17 columns show seconds 53 to 69.
    EXPECT_EQ(row.substr(kTable, c.strip), want.substr(60 - c.strip)) << row;
    EXPECT_EQ(row.substr(kTable + c.strip), "  GPS MSM7");
  }
  const std::string blocks = rowOf(s.Screen(now, "m", {0, Glyphs::kBlocks}));
  EXPECT_NE(blocks.find("\u2588\u2588\u2591\u2588"), std::string::npos) << blocks;
}

// The page is written when the run ends, with what the run received; a page
// that cannot be written is said and fails the run.
TEST(RunMonitor, HtmlWritesTheRunsPageWhenItEnds) {
  testsupport::TempDir dir("orvtool_monitor_html");
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable);
    auto port = std::make_shared<testsupport::FakePort>();
    port->Inject(livetest::cat({livetest::rtcmFrame(1005, 19), livetest::rtcmFrame(1077, 60)}));
    std::ostringstream out, err;
    Env env{.out = out, .err = err, .capture = nullptr};
    env.open = [port](const serialx::Options&) { return std::make_pair(testsupport::Borrow(port), errs::Error()); };
    MonitorConfig cfg;
    cfg.port.device = "/dev/ttyTEST";
    cfg.duration = 50ms;
    // The directory "absent" is never created, so opening the page there fails.
    cfg.html = dir.Join(writable ? "run.html" : "absent/run.html");
    EXPECT_EQ(RunMonitor(cfg, env, Display::Lines), writable ? 0 : 1);
    if (writable) {
      const std::string html = testsupport::ReadText(cfg.html);
      EXPECT_NE(html.find("<h2>/dev/ttyTEST</h2>"), std::string::npos);
      EXPECT_NE(html.find("<td>RTCM 3 frames</td><td class=\"n\">2</td>"), std::string::npos) << html;
      EXPECT_NE(html.find("time since the run began"), std::string::npos);
    } else {
      EXPECT_NE(out.str().find("failed to write the HTML report: "), std::string::npos) << out.str();
    }
  }
}

}  // namespace
}  // namespace orvtool
