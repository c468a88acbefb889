#include "cmd/orvtool/monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <streambuf>

#include "cmd/orvtool/live_testhelp.h"
#include "internal/testsupport/ports.h"
#include "internal/testsupport/tempdir.h"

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

TEST(MonitorStats, ShowsCountRateAndAgeOfEachTypeSoAStoppedTypeStandsOut) {
  MonitorStats s(t0);
  for (int i = 0; i < 20; ++i) {
    feed(s, rtcmFrame(1077, 40), t0 + i * 1s);             // 1 Hz for 20 s
    if (i < 5) feed(s, rtcmFrame(1005, 19), t0 + i * 1s);  // stops after 4 s
  }
  const Time now = t0 + 19s + 500ms;
  const nlohmann::json j = s.JSON(now);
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
    EXPECT_DOUBLE_EQ(s.JSON(redraw)["rtcm"][0]["rate_per_s"].get<double>(), 1.0);
    EXPECT_NE(s.Line(redraw).find(" 25 B/s "), std::string::npos) << s.Line(redraw);
  }
}

TEST(MonitorStats, RateInTheFirstSecondsIsOverTheTimeSoFar) {
  MonitorStats s(t0);
  for (int i = 0; i < 4; ++i) feed(s, rtcmFrame(1074, 30), t0 + i * 500ms);
  EXPECT_DOUBLE_EQ(s.JSON(t0 + 2s)["rtcm"][0]["rate_per_s"].get<double>(), 2.0);
}

// A frame whose payload cannot hold a message number (an empty frame, a
// one-byte payload) is counted, never shown as a type.
TEST(MonitorStats, AFrameTooShortForATypeIsCountedButNotShown) {
  MonitorStats s(t0);
  feed(s, cat({testsupport::RTCMFrame({}), testsupport::RTCMFrame({0x3E}), rtcmFrame(1005, 19)}), t0 + 1s);
  const nlohmann::json j = s.JSON(t0 + 2s);
  ASSERT_EQ(j["rtcm"].size(), 1u) << j.dump();
  EXPECT_EQ(j["rtcm"][0]["type"], 1005);
  EXPECT_NE(s.Line(t0 + 2s).find("rtcm 1005:1 |"), std::string::npos) << s.Line(t0 + 2s);
}

TEST(MonitorStats, CountsAlsNmeaAndFailuresAndHintsAtTheSpeedWhenMostBytesFitNoFrame) {
  MonitorStats s(t0);
  feed(s,
       cat({als(0x05, 0x01, {6, 1}), als(0x05, 0x01, {6, 2}), als(0x0A, 0x02, {}), nmea("GPGGA,1"),
            damaged(rtcmFrame(1005, 19), 8), Bytes(100, 0x55), rtcmFrame(1077, 200), rtcmFrame(1077, 200)}),
       t0 + 1s);
  EXPECT_FALSE(s.GarbageHigh(t0 + 1s));
  feed(s, Bytes(1000, 0x55), t0 + 2s);
  EXPECT_TRUE(s.GarbageHigh(t0 + 2s));
  EXPECT_FALSE(s.GarbageHigh(t0 + 13s));  // those bytes have left the window

  const nlohmann::json j = s.JSON(t0 + 2s);
  EXPECT_EQ(j["als"], nlohmann::json::parse(R"([{"group":5,"sub":1,"count":2},{"group":10,"sub":2,"count":1}])"));
  EXPECT_EQ(j["nmea"], nlohmann::json::parse(R"({"GPGGA":1})"));
  EXPECT_EQ(j["checksum_failures"]["rtcm"], 1);
  EXPECT_TRUE(j["wrong_baud_hint"].get<bool>());
  const std::string line = s.Line(t0 + 2s);
  EXPECT_EQ(line.find("2s "), 0u) << line;
  EXPECT_TRUE(line.ends_with(" bad 1 | rtcm 1077:2 | als 0501:2 0A02:1 | nmea GPGGA:1 | wrong baud rate?")) << line;
}

// Each epoch's first message's arrival (UTC) less its observation time;
// the view has no latency line until an epoch came with an arrival time.
TEST(MonitorStats, ShowsTheLatencyOfTheEpochs) {
  // GPS week 2400 began at 2026-01-03 23:59:42 UTC.
  const scan::Latency::WallTime weekStart{std::chrono::seconds(1'767'484'782)};
  auto epoch = [](std::uint32_t towMs) {
    return testsupport::RTCMFrame(testsupport::MSMPayload(1077, towMs, {3, 7}, {2}, {40, 41}));
  };
  MonitorStats s(t0);
  s.Feed(epoch(5000), t0 + 1s);  // no arrival time: not counted
  EXPECT_EQ(joined(s.Screen(t0 + 1s, "t")).find("latency"), std::string::npos);
  s.Feed(epoch(6000), t0 + 2s, weekStart + 6s + 1500ms);
  s.Feed(epoch(7000), t0 + 3s, weekStart + 7s + 500ms);
  EXPECT_NE(joined(s.Screen(t0 + 3s, "t")).find("latency last 0.50 s  mean 1.00 s  max 1.50 s  (2 epochs)"),
            std::string::npos);
  EXPECT_NE(s.Line(t0 + 3s).find(" | latency 0.50s max 1.50s"), std::string::npos) << s.Line(t0 + 3s);
  EXPECT_EQ(s.JSON(t0 + 3s)["latency"], nlohmann::json::parse(R"({"mean_s":1.0,"max_s":1.5,"last_s":0.5,"epochs":2})"));
}

struct monitorRun {
  int status = 0;
  std::string out, err;
};

// The monitor over a port in memory; `setup` scripts it.
monitorRun runMonitor(MonitorConfig cfg, const std::function<void(testsupport::FakePort&)>& setup,
                      const std::function<void(Env&)>& tweak = {}) {
  auto port = std::make_shared<testsupport::FakePort>();
  setup(*port);
  std::ostringstream out, err;
  Env env{.out = out, .err = err, .capture = nullptr};
  env.open = [port](const serialx::Options&) { return std::make_pair(testsupport::Borrow(port), errs::Error()); };
  if (tweak) tweak(env);
  if (cfg.port.device.empty()) cfg.port.device = "/dev/ttyTEST";
  const int st = RunMonitor(cfg, env, Display::kLines);
  return {st, out.str(), err.str()};
}

const Bytes kSomeFrames = cat({rtcmFrame(1005, 19), rtcmFrame(1077, 60)});

// Scripts read standard output as one JSON document whatever went wrong;
// people read what went wrong on standard error. A recording that existed is
// never emptied by a run that cannot begin.
TEST(RunMonitor, JsonIsOneDocumentWithTheErrorWhateverFailsAndAnEarlierRecordingSurvivesAFailedStart) {
  testsupport::TempDir dir("orvtool_monitor");
  const std::string earlier = "an earlier recording";
  struct Case {
    const char* name;
    std::string raw;
    std::function<void(testsupport::FakePort&)> port;
    std::function<void(Env&)> env;
    std::string error;  // how the "error" field and the message on standard error begin
    bool summary;       // the counts are there too
  };
  const std::string missingDir = dir.Join("absent/rec.raw");
  const std::string kept = dir.Write("kept.raw", earlier);
  const Case cases[] = {
      {"the port cannot be opened", kept, [](testsupport::FakePort&) {},
       [](Env& e) {
         e.open = [](const serialx::Options&) {
           return std::make_pair(std::unique_ptr<serialx::Port>(), errs::Error::New("Serial port busy"));
         };
       },
       "failed to open serial port: Serial port busy", false},
      {"the signals cannot be captured", kept, [](testsupport::FakePort&) {},
       [](Env& e) {
         e.capture = [] { return std::make_pair(stop::Source(), errs::Error::New("capture interrupt signals: no")); };
       },
       "capture interrupt signals: no", false},
      {"the recording cannot be opened", missingDir, [](testsupport::FakePort&) {}, [](Env&) {},
       "failed to open raw file: open " + missingDir + ": ", false},
      {"the port fails while read", "",
       [](testsupport::FakePort& p) {
         p.Inject(kSomeFrames);
         p.readFailure = errs::Error::New("input/output error");
       },
       [](Env&) {}, "serial read error: input/output error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorConfig cfg;
    cfg.json = true;
    cfg.raw = c.raw;
    cfg.duration = 5s;
    cfg.noReconnect = true;
    const monitorRun r = runMonitor(cfg, c.port, c.env);
    EXPECT_EQ(r.status, 1);
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    const std::string error = j.value("error", "");
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << r.out;
    EXPECT_EQ(j["device"], "/dev/ttyTEST");
    EXPECT_EQ(j.contains("bytes"), c.summary) << r.out;
    if (c.summary) {
      EXPECT_EQ(j["bytes"], kSomeFrames.size());
    }
    EXPECT_EQ(r.err, error + "\n");
    EXPECT_EQ(testsupport::ReadText(kept), earlier);
  }
}

// The recording filled the disk: said at once with the system's reason, and
// the run ends failed instead of carrying on without it.
TEST(RunMonitor, AFailedRecordingWriteStopsTheRunWithTheSystemsReason) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "lines");
    MonitorConfig cfg;
    cfg.json = json;
    cfg.raw = "/dev/full";
    cfg.duration = 20s;
    const monitorRun r = runMonitor(cfg, [](testsupport::FakePort& p) { p.Inject(kSomeFrames); });
    EXPECT_EQ(r.status, 1);
    const std::string want = "failed to write raw file: write /dev/full: no space left on device\n";
    if (json) {
      EXPECT_EQ(nlohmann::json::parse(r.out)["error"], want.substr(0, want.size() - 1));
      EXPECT_EQ(r.err, want);
    } else {
      EXPECT_TRUE(r.out.ends_with(want)) << r.out;
    }
  }
}

TEST(RunMonitor, ARunThatReceivedNothingLeavesAnEarlierRecordingAndSaysSo) {
  testsupport::TempDir dir("orvtool_monitor");
  const std::string kept = dir.Write("kept.raw", "earlier");
  MonitorConfig cfg;
  cfg.raw = kept;
  cfg.duration = 50ms;
  const monitorRun r = runMonitor(cfg, [](testsupport::FakePort&) {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testsupport::ReadText(kept), "earlier");
  EXPECT_TRUE(r.out.ends_with("nothing was received, so " + kept + " was not written\n")) << r.out;

  const monitorRun got = runMonitor(cfg, [](testsupport::FakePort& p) { p.Inject(kSomeFrames); });
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(testsupport::ReadBytes(kept), kSomeFrames);
}

// A descriptor that retitles and clears the operator's terminal when printed raw.
TEST(StationTracker, ShowsTheReceiversTextWithControlCharactersEscaped) {
  MonitorStats s(t0);
  feed(s, descriptorFrame(7, "ANT\x1b]0;owned\x07\x1b[2J", "A1", "RX\r\n", "1.0", "S\x7f"), t0);
  const std::string screen = joined(s.Screen(t0 + 1s, "monitor"));
  EXPECT_NE(screen.find("station 7 equipment: antenna \"ANT\\x1b]0;owned\\a\\x1b[2J\", antenna serial \"A1\", "
                        "setup 0, receiver \"RX\\r\\n\", firmware \"1.0\", receiver serial \"S\\x7f\""),
            std::string::npos)
      << screen;
  for (char c : screen) {
    if (c == '\n') continue;
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << "control byte " << int(c) << " in " << screen;
  }
}

}  // namespace
}  // namespace orvtool

namespace orvtool {
namespace {

// A device that goes away and comes back: the run waits for it, goes on
// counting on the reopened port, and says how often and how long it was away.
TEST(RunMonitor, ALostDeviceIsReopenedAndTheCountsGoOn) {
  std::shared_ptr<testsupport::FakePort> first, back;
  int opens = 0;
  std::ostringstream out, err;
  Env env{.out = out, .err = err, .capture = nullptr};
  env.open = [&](const serialx::Options&) {
    ++opens;
    if (opens == 1) return std::make_pair(testsupport::Borrow(first), errs::Error());
    if (opens <= 3) return std::make_pair(std::unique_ptr<serialx::Port>(), errs::Error::New("no such file"));
    return std::make_pair(testsupport::Borrow(back), errs::Error());
  };
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "lines");
    out.str("");
    opens = 0;
    first = std::make_shared<testsupport::FakePort>();
    first->Inject(kSomeFrames);
    first->readFailure = errs::Error::New("input/output error");
    back = std::make_shared<testsupport::FakePort>();
    back->Inject(kSomeFrames);
    MonitorConfig cfg;
    cfg.port.device = "/dev/ttyTEST";
    cfg.json = json;
    cfg.duration = 2s;
    EXPECT_EQ(RunMonitor(cfg, env, Display::kLines), 0) << out.str();
    EXPECT_EQ(opens, 4);
    if (json) {
      const nlohmann::json j = nlohmann::json::parse(out.str());
      EXPECT_EQ(j["bytes"], 2 * kSomeFrames.size());
      EXPECT_EQ(j["reconnects"], 1);
      // Three tries 250 ms apart; the bound is generous for a busy machine.
      EXPECT_GE(j["offline_seconds"].get<double>(), 0.7);
      EXPECT_LT(j["offline_seconds"].get<double>(), 1.9);
      EXPECT_FALSE(j.contains("error"));
    } else {
      EXPECT_NE(out.str().find("waiting for /dev/ttyTEST to come back (Ctrl+C ends)  gone 0 s\n"), std::string::npos)
          << out.str();
      EXPECT_NE(out.str().find("/dev/ttyTEST is back after "), std::string::npos) << out.str();
      EXPECT_NE(out.str().find("link    reconnects 1  offline "), std::string::npos) << out.str();
    }
  }
}

}  // namespace
}  // namespace orvtool

namespace orvtool {
namespace {

// The lines a run printed, without the cursor and clearing sequences.
std::vector<std::string> shownLines(const std::string& out) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      i += 2;
      while (i < out.size() && !(out[i] >= '@' && out[i] <= '~')) ++i;
    } else if (out[i] == '\n') {
      lines.emplace_back();
    } else if (out[i] != '\r') {
      lines.back() += out[i];
    }
  }
  return lines;
}

std::size_t columnsOf(const std::string& l) {
  std::size_t n = 0;
  for (const char c : l) n += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
  return n;
}

// The final summary stays in the terminal after the run: a row that wrapped
// would break every strip into two lines.
TEST(RunMonitor, TheFinalSummaryFitsTheWindow) {
  for (const TerminalSize window : {TerminalSize{100, 40}, TerminalSize{72, 40}, TerminalSize{40, 24}}) {
    SCOPED_TRACE(testing::Message() << window.cols << "x" << window.rows);
    auto port = std::make_shared<testsupport::FakePort>();
    port->Inject(cat({rtcmFrame(1005, 19), rtcmFrame(1006, 21), rtcmFrame(1077, 60), rtcmFrame(1033, 30),
                      nmea("GPGGA,1"), nmea("GPGSV,1"), nmea("GPRMC,1"), nmea("GPGSA,1"), nmea("GPVTG,1")}));
    std::ostringstream out, err;
    Env env{.out = out, .err = err, .capture = nullptr};
    env.open = [port](const serialx::Options&) { return std::make_pair(testsupport::Borrow(port), errs::Error()); };
    env.windowSize = [window] { return window; };
    env.blocks = [] { return true; };
    MonitorConfig cfg;
    cfg.port.device = "/dev/ttyTEST";
    cfg.duration = 50ms;
    EXPECT_EQ(RunMonitor(cfg, env, Display::kScreen), 0) << err.str();
    const std::string text = out.str();
    const std::size_t final = text.find("(final)");
    ASSERT_NE(final, std::string::npos) << text;
    EXPECT_NE(text.find("antenna height", final), std::string::npos) << text;
    for (const std::string& l : shownLines(text)) {
      EXPECT_LT(columnsOf(l), static_cast<std::size_t>(window.cols)) << l;
    }
  }
}

// Found before the port is opened: the run is not spent for a page that
// cannot be kept, and the page may not replace the recording.
TEST(RunMonitor, APageThatCannotBeKeptEndsTheRunBeforeItBegins) {
  testsupport::TempDir dir("orvtool_monitor");
  int opens = 0;
  std::ostringstream out, err;
  Env env{.out = out, .err = err, .capture = nullptr};
  env.open = [&opens](const serialx::Options&) {
    ++opens;
    return std::make_pair(testsupport::Borrow(std::make_shared<testsupport::FakePort>()), errs::Error());
  };
  MonitorConfig cfg;
  cfg.port.device = "/dev/ttyTEST";
  cfg.duration = 50ms;
  cfg.html = dir.Join("missing/page.html");
  EXPECT_EQ(RunMonitor(cfg, env, Display::kLines), 1);
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(out.str().rfind("failed to write the HTML report: create temporary file ", 0), 0u) << out.str();

  const std::string rec = dir.Write("rec.html", "an earlier recording");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-d", "/dev/ttyTEST", "-raw", rec, "-html", rec}, "-html: " + rec + " is " + rec},
      {{"-d", "/dev/ttyTEST", "-raw", rec, "-html", dir.Join("./rec.html")}, " is " + rec},
      {{"-d", "/dev/ttyTEST", "-html", rec + ".rtcm"}, "-html: the file name must end in .html or .htm"},
  };
  for (const auto& c : cases) {
    std::ostringstream o, e;
    const Env args{.out = o, .err = e, .capture = nullptr};
    MonitorConfig parsed;
    EXPECT_EQ(ParseMonitorArgs(c.args, args, &parsed), 2);
    EXPECT_NE(e.str().find(c.message), std::string::npos) << e.str();
  }
  EXPECT_EQ(testsupport::ReadText(rec), "an earlier recording");
}

const std::string kSkyRecording = std::string(ORVELLO_SOURCE_DIR) +
                                  "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3";

// A recording with ephemerides, fed as it came (about an epoch a second):
// the sky appears with the first sample and is worked out afresh only once
// a minute has passed on the clock given, however often the view asks.
TEST(MonitorStats, ShowsTheSkyPerConstellationAndWorksItOutOnceAMinute) {
  const Bytes b = testsupport::ReadBytes(kSkyRecording);
  ASSERT_FALSE(b.empty());
  MonitorStats s(t0);
  EXPECT_EQ(s.Line(t0).find(" | sky"), std::string::npos);
  std::optional<Time> firstShown;
  std::vector<Time> updates;  // when the sample shown changed
  double shownTow = -1;
  constexpr std::size_t kChunk = 1000;
  Time now = t0;
  for (std::size_t at = 0; at < b.size(); at += kChunk, now += 1s) {
    s.Feed(std::span<const std::uint8_t>(b).subspan(at, std::min(kChunk, b.size() - at)), now);
    if (!s.Sky()) continue;
    if (!firstShown) firstShown = now;
    if (s.Sky()->tow != shownTow) {
      updates.push_back(now);
      shownTow = s.Sky()->tow;
    }
  }
  ASSERT_TRUE(firstShown);
  ASSERT_GE(updates.size(), 10u);  // about 21 minutes of data
  for (std::size_t i = 1; i < updates.size(); ++i) EXPECT_GE(updates[i] - updates[i - 1], 60s) << i;

  const std::string screen = joined(s.Screen(now, "monitor"));
  EXPECT_NE(screen.find("\nsky      GPS "), std::string::npos) << screen;
  EXPECT_NE(screen.find("tracked/above 10°"), std::string::npos) << screen;
  const std::string line = s.Line(now);
  EXPECT_NE(line.find(" | sky GPS:"), std::string::npos) << line;
  const nlohmann::json j = s.JSON(now);
  ASSERT_TRUE(j.contains("sky")) << j.dump();
  for (const auto& c : j["sky"]["systems"]) {
    EXPECT_LE(c["tracked"].get<int>(), c["above_10"].get<int>()) << c.dump();
    EXPECT_GT(c["above_10"].get<int>(), 0) << c.dump();
  }
  EXPECT_EQ(j["sky"]["systems"][0]["system"], "GPS");
  // The recording's one obstructed sector, as scan reports it, by the end.
  s.FinishSky();
  const nlohmann::json hidden = s.JSON(now)["sky"]["hidden"];
  ASSERT_EQ(hidden.size(), 1u) << hidden.dump();
  EXPECT_EQ(hidden[0]["sector"], 240);
  EXPECT_EQ(hidden[0]["below_deg"], 12);
  EXPECT_NE(joined(s.Screen(now, "monitor")).find("azimuth 240–250°: nothing tracked below 12°, 1 satellite lost"),
            std::string::npos);
}

// Without ephemerides there is no sky, even with a position given.
TEST(MonitorStats, ShowsNoSkyWithoutEphemerides) {
  MonitorStats s(t0, nullptr, orbit::Vec3{4e6, 1e6, 4.8e6});
  feed(s, cat({rtcmFrame(1005, 19), rtcmFrame(1077, 60)}), t0 + 70s);
  EXPECT_FALSE(s.Sky());
  EXPECT_FALSE(s.JSON(t0 + 70s).contains("sky"));
  EXPECT_EQ(joined(s.Screen(t0 + 70s, "monitor")).find("\nsky"), std::string::npos);
}

// monitor -html draws the sky as scan's page does.
TEST(RunMonitor, ThePageHasTheSkyPlot) {
  testsupport::TempDir dir("orvtool_monitor");
  MonitorConfig cfg;
  cfg.json = true;
  cfg.duration = 200ms;
  cfg.html = dir.Join("page.html");
  const monitorRun r = runMonitor(cfg,
                                  [](testsupport::FakePort& p) { p.Inject(testsupport::ReadBytes(kSkyRecording)); });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string page = testsupport::ReadText(cfg.html);
  EXPECT_NE(page.find("<section class=\"sky\""), std::string::npos);
  EXPECT_EQ(page.find("No sky"), std::string::npos);
  EXPECT_NE(page.find("<section class=\"cn0-elevation\""), std::string::npos);
  EXPECT_TRUE(nlohmann::json::parse(r.out).contains("sky")) << r.out;
}

}  // namespace
}  // namespace orvtool
