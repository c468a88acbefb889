// send and monitor over a port that misbehaves, many seeds each: send
// succeeds only when every command was acknowledged and writes each
// command's bytes once and in order; monitor counts what scan's analyser
// counts over the bytes the port delivered, however they were cut up, and
// however often the port failed and was opened again.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cmd/orvtool/live_testhelp.h"
#include "cmd/orvtool/monitor.h"
#include "cmd/orvtool/send.h"
#include "internal/scan/analyzer.h"
#include "internal/testsupport/faultport.h"
#include "internal/testsupport/ports.h"
#include "internal/testsupport/tempdir.h"

namespace orvtool {
namespace {

using namespace std::chrono_literals;
using namespace livetest;
using testsupport::FaultPort;
using testsupport::Faults;

// Hands out the same port again after each close, as a device that stays.
std::function<std::pair<std::unique_ptr<serialx::Port>, errs::Error>(const serialx::Options&)> opener(
    std::shared_ptr<FaultPort> port) {
  return [port](const serialx::Options&) {
    port->Reopen();
    return std::make_pair(testsupport::Borrow(port), errs::Error());
  };
}

const char* const kCommands[] = {
    "F1 D9 06 00 06 00 01 00 00 84 03 00 94 04",
    "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD",
    "F1 D9 06 01 04 00 F8 35 04 01 3D D7",
    "F1 D9 06 09 04 00 FF FF 00 00 11 80",
};

TEST(Faults, SendSucceedsOnlyWhenAllAcknowledgedAndWritesEachCommandOnceInOrder) {
  testsupport::TempDir dir("orvtool-faults");
  const testsupport::CommandFile commands = testsupport::CommandsOf(kCommands);
  const Bytes& all = commands.bytes;
  SendConfig cfg;
  cfg.port.device = "/dev/fault";
  cfg.file = dir.Write("cmds.cmd", commands.text);
  cfg.settings.interval = 0ms;
  cfg.settings.timeout = 1s;

  // Without a port fault a retrying reader loses nothing to these.
  Faults quiet;
  quiet.emptyRead = quiet.oneByte = quiet.slowWrite = 0.15;
  quiet.maxRead = 7;
  Faults every = Faults::All(0.02);
  every.maxRead = 7;
  const std::pair<const char*, Faults> cases[] = {{"quiet", quiet}, {"every fault", every}};
  for (const auto& [name, faults] : cases) {
    int successes = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
      auto port = std::make_shared<FaultPort>(seed, faults);
      std::ostringstream out, err;
      Env env{.out = out, .err = err, .capture = nullptr};
      env.open = opener(port);
      const int st = RunSend(cfg, env);
      const Bytes written = port->Written();
      EXPECT_TRUE(written.size() <= all.size() && std::equal(written.begin(), written.end(), all.begin()))
          << "a byte written twice, out of order or not at all";
      if (st == kExitOK) {
        ++successes;
        EXPECT_EQ(written, all);
        EXPECT_EQ(port->Acknowledged(), static_cast<int>(std::size(kCommands)));
        EXPECT_NE(out.str().find("4 commands: 4 ACK, 0 NAK, 0 unanswered"), std::string::npos) << out.str();
      } else {
        EXPECT_EQ(out.str().find("4 commands: 4 ACK"), std::string::npos) << out.str();
      }
    }
    if (std::string(name) == "quiet") {
      EXPECT_EQ(successes, 40);
    }
  }
}

// The monitor's JSON counts beside the analyser's over the same bytes.
void expectSameCounts(const nlohmann::json& j, const scan::Summary& s) {
  EXPECT_EQ(j["bytes"], s.bytes);
  EXPECT_EQ(j["outside_bytes"], s.OutsideBytes());
  EXPECT_EQ(j["checksum_failures"]["rtcm"], s.rtcmCRCFailures);
  EXPECT_EQ(j["checksum_failures"]["als"], s.alsChecksumFailures);
  EXPECT_EQ(j["checksum_failures"]["nmea"], s.nmeaChecksumFailures);
  std::map<int, std::uint64_t> rtcm, wantRtcm;
  for (const auto& r : j["rtcm"]) rtcm[r["type"].get<int>()] = r["count"].get<std::uint64_t>();
  for (std::size_t t = 0; t < s.rtcmTypes.size(); ++t) {
    if (s.rtcmTypes[t].count > 0) wantRtcm[static_cast<int>(t)] = s.rtcmTypes[t].count;
  }
  EXPECT_EQ(rtcm, wantRtcm);
  std::map<std::uint16_t, std::uint64_t> als;
  for (const auto& a : j["als"]) {
    als[static_cast<std::uint16_t>(a["group"].get<int>() << 8 | a["sub"].get<int>())] = a["count"].get<std::uint64_t>();
  }
  EXPECT_EQ(als, (std::map<std::uint16_t, std::uint64_t>(s.alsTypes.begin(), s.alsTypes.end())));
  std::map<std::string, std::uint64_t> nmea;
  for (const auto& [k, v] : j["nmea"].items()) nmea[k] = v.get<std::uint64_t>();
  EXPECT_EQ(nmea, (std::map<std::string, std::uint64_t>(s.nmeaTypes.begin(), s.nmeaTypes.end())));
}

TEST(Faults, MonitorCountsWhatTheAnalyserCountsOverTheDeliveredBytes) {
  // Every kind of item, whole and damaged, with bytes between them.
  Bytes stream;
  for (int i = 0; i < 40; ++i) {
    stream = cat({stream, rtcmFrame(1005 + i % 3, 19), nmea("GPGGA,1,2,3"), als(0x05, 0x01, {0x06, 0x01}),
                  damaged(rtcmFrame(1077, 40), 20), text("junk"), damaged(nmea("GNRMC,4"), 3), rtcmFrame(1230, 12)});
  }
  Faults quiet;
  quiet.emptyRead = quiet.oneByte = 0.1;
  quiet.maxRead = 50;
  Faults lossy = quiet;
  // Each of these makes the monitor close and reopen the port (250 ms).
  lossy.readIoError = lossy.dataWithError = lossy.dataWithEnd = lossy.endOfStream = 0.003;
  const std::pair<const char*, Faults> cases[] = {{"chunks", quiet}, {"failing reads", lossy}};
  for (const auto& [name, faults] : cases) {
    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
      SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
      auto port = std::make_shared<FaultPort>(seed, faults);
      port->Deliver(stream);
      std::ostringstream out, err;
      Env env{.out = out, .err = err, .capture = nullptr};
      env.open = opener(port);
      // The run's -for ends as soon as everything was read.
      const Env::Clock::time_point t0 = Env::Clock::now();
      env.now = [port, t0] { return port->Drained() ? t0 + 2h : Env::Clock::now(); };
      MonitorConfig cfg;
      cfg.port.device = "/dev/fault";
      cfg.json = true;
      cfg.duration = 1h;
      EXPECT_EQ(RunMonitor(cfg, env, Display::kLines), kExitOK) << out.str() << err.str();
      const Bytes delivered = port->Delivered();
      ASSERT_EQ(delivered, stream);
      scan::Analyzer a;
      a.Feed(delivered);
      expectSameCounts(nlohmann::json::parse(out.str()), a.Result());
    }
  }
}

}  // namespace
}  // namespace orvtool
