// The monitor's arrival strips as the view draws them, beside its table.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
  for (const Case c : {Case{0, 60}, Case{200, 60}, Case{100, 57}, Case{60, 17}, Case{52, 0}}) {
    SCOPED_TRACE(c.cols);
    const std::string row = rowOf(s.Screen(now, "m", {c.cols, termview::Glyphs::kPlain}));
    if (c.strip == 0) {
      EXPECT_EQ(row.substr(kTable - 2), "  GPS MSM7");
      continue;
    }
    EXPECT_EQ(row.substr(kTable, c.strip), want.substr(60 - c.strip)) << row;
    EXPECT_EQ(row.substr(kTable + c.strip), "  GPS MSM7");
  }
  const std::string blocks = rowOf(s.Screen(now, "m", {0, termview::Glyphs::kBlocks}));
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
    cfg.html = dir.Join(writable ? "run.html" : "absent/run.html");
    EXPECT_EQ(RunMonitor(cfg, env, Display::kLines), writable ? 0 : 1);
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
