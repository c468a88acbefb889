// send, monitor and baud as built, against the receiver simulator on a
// pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/orvtool/framing.h"
#include "internal/testsupport/child_posix.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const fs::path kRxsim = fs::path(ORVTOOL_BIN).parent_path() / "orvello-rxsim";

std::string slurp(const fs::path& p) { return testsupport::ReadText(p.string()); }

using testsupport::Child;

class LiveEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override { sim_.reset(); }

  // Starts the simulator and returns its device.
  std::string startSim(std::vector<std::string> args) {
    args.insert(args.begin(), kRxsim.string());
    sim_ = std::make_unique<Child>(args, dir_, "sim");
    EXPECT_TRUE(sim_->Started());
    const std::string device = testsupport::SimulatorDevice(*sim_);
    EXPECT_NE(device, "") << sim_->Out() << sim_->Err();
    return device;
  }

  std::unique_ptr<Child> tool(std::vector<std::string> args, const std::string& name = "orvtool") {
    args.insert(args.begin(), ORVTOOL_BIN);
    auto c = std::make_unique<Child>(args, dir_, name);
    EXPECT_TRUE(c->Started());
    return c;
  }

  // A command file: a comment, then one command per (group, sub), each on
  // its own line after a blank one, so command k sits on line 2k.
  std::string commandFile(const std::vector<std::pair<int, int>>& cmds) {
    std::string body = "# test commands\n";
    for (auto [g, s] : cmds) {
      body += orvtool::hexBytes(orvtool::frameALS(static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(s), {}));
      body += "\n\n";
    }
    const fs::path p = dir_ / "test.cmd";
    std::ofstream(p) << body;
    return p.string();
  }

  // The run's output with every "N ms" written as "_ ms".
  static std::string untimed(std::string s) {
    static const std::regex ms("\\b\\d+ ms\\b");
    return std::regex_replace(s, ms, "_ ms");
  }

  testsupport::TempDir tmp_{"orvtool_live"};
  const fs::path dir_ = tmp_.Path();
  std::unique_ptr<Child> sim_;
};

TEST_F(LiveEndToEnd, SendShowsEachCommandAcknowledged) {
  const std::string dev = startSim({"-delay", "5ms-20ms"});
  const std::string file = commandFile({{6, 1}, {6, 2}, {6, 3}});
  auto run = tool({"send", "-d", dev, "-i", "10", file});
  EXPECT_EQ(run->Wait(), 0) << run->Out() << run->Err();
  EXPECT_EQ(untimed(run->Out()), "sending " + file + " to " + dev +
                                     " at 230400 baud: 3 commands\n"
                                     "test commands\n"
                                     "line 2   06 01  8 bytes  ACK  _ ms\n"
                                     "line 4   06 02  8 bytes  ACK  _ ms\n"
                                     "line 6   06 03  8 bytes  ACK  _ ms\n"
                                     "3 commands: 3 ACK, 0 NAK, 0 unanswered\n");
  EXPECT_EQ(run->Err(), "");
}

TEST_F(LiveEndToEnd, SendStopsAtARefusalOrSilenceUnlessToldToKeepGoing) {
  struct Case {
    const char* name;
    std::vector<std::string> sim, extra;
    int status;
    const char* tail;  // from the second command on
  };
  const Case cases[] = {
      {"refused group", {"-nak-group", "0x0A"}, {}, 1,
       "line 4   0A 01  8 bytes  NAK  _ ms\n"
       "4 commands: 1 ACK, 1 NAK (line 4), 0 unanswered, 2 not sent\n"},
      {"refused group, keep going", {"-nak-group", "0x0A"}, {"-keep-going"}, 1,
       "line 4   0A 01  8 bytes  NAK  _ ms\n"
       "line 6   06 02  8 bytes  ACK  _ ms\n"
       "line 8   0A 02  8 bytes  NAK  _ ms\n"
       "4 commands: 2 ACK, 2 NAK (lines 4, 8), 0 unanswered\n"},
      {"silent, answered on a retry", {"-silent", "2,3"}, {"-retries", "2"}, 0,
       "line 4   0A 01  8 bytes  ACK  _ ms (3 tries)\n"
       "line 6   06 02  8 bytes  ACK  _ ms\n"
       "line 8   0A 02  8 bytes  ACK  _ ms\n"
       "4 commands: 4 ACK, 0 NAK, 0 unanswered\n"},
      {"silent through every retry", {"-silent", "2,3,4"}, {"-retries", "2"}, 1,
       "line 4   0A 01  8 bytes  no answer after 300ms (3 tries)\n"
       "4 commands: 1 ACK, 0 NAK, 1 unanswered (line 4), 2 not sent\n"},
      {"silent, keep going", {"-silent", "2"}, {"-keep-going"}, 1,
       "line 4   0A 01  8 bytes  no answer after 300ms (1 try)\n"
       "line 6   06 02  8 bytes  ACK  _ ms\n"
       "line 8   0A 02  8 bytes  ACK  _ ms\n"
       "4 commands: 3 ACK, 0 NAK, 1 unanswered (line 4)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dev = startSim(c.sim);
    const std::string file = commandFile({{6, 1}, {0x0A, 1}, {6, 2}, {0x0A, 2}});
    std::vector<std::string> args = {"send", "-d", dev, "-i", "0", "-timeout", "300"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(file);
    auto run = tool(args);
    EXPECT_EQ(run->Wait(), c.status);
    const std::string head = "sending " + file + " to " + dev +
                             " at 230400 baud: 4 commands\n"
                             "test commands\n"
                             "line 2   06 01  8 bytes  ACK  _ ms\n";
    EXPECT_EQ(untimed(run->Out()), head + c.tail);
    sim_.reset();
  }
}

TEST_F(LiveEndToEnd, SendInterruptedPrintsTheSummarySoFarAndFails) {
  const std::string dev = startSim({"-silent", "2"});
  auto run = tool({"send", "-d", dev, "-timeout", "20000", commandFile({{6, 1}, {6, 2}, {6, 3}})});
  ASSERT_TRUE(run->WaitFor("line 2 ")) << run->Out();
  std::this_thread::sleep_for(200ms);  // the second command is out, its answer awaited
  const auto sent = Clock::now();
  run->Signal(SIGINT);
  EXPECT_EQ(run->Wait(5s), 1);
  EXPECT_LT(run->EndedAt() - sent, 2s);
  const std::string out = untimed(run->Out());
  EXPECT_TRUE(out.ends_with("line 4   06 02  8 bytes  interrupted after _ ms (1 try)\n"
                            "interrupted\n"
                            "3 commands: 1 ACK, 0 NAK, 1 unanswered (line 4), 1 not sent\n"))
      << out;
}

TEST_F(LiveEndToEnd, AtTheWrongSpeedBaudFindsTheReceiversAndSendThenSucceeds) {
  const std::string dev = startSim({"-baud", "115200", "-station", "-nmea", "GGA,RMC", "-rate", "300ms"});
  const std::string file = commandFile({{6, 1}});

  auto wrong = tool({"send", "-d", dev, "-timeout", "500", file}, "wrong");
  EXPECT_EQ(wrong->Wait(), 1);
  EXPECT_NE(wrong->Out().find("line 2   06 01  8 bytes  no answer after 500ms (1 try)\n"), std::string::npos)
      << wrong->Out();

  auto baud = tool({"baud", "-d", dev, "-rates", "230400,9600,115200,57600", "-listen", "1200ms"}, "baud");
  EXPECT_EQ(baud->Wait(), 0) << baud->Out();
  const std::string out = baud->Out();
  EXPECT_TRUE(out.ends_with("best rate: 115200\n")) << out;
  EXPECT_NE(out.find("clean"), std::string::npos) << out;
  EXPECT_EQ(out.find(" 57600 "), std::string::npos) << "stops at the first clean speed\n" << out;
  static const std::regex row(" 230400 +\\d+ +0 ");
  EXPECT_TRUE(std::regex_search(out, row)) << out;

  auto right = tool({"send", "-d", dev, "-b", "115200", file}, "right");
  EXPECT_EQ(right->Wait(), 0) << right->Out();
}

TEST_F(LiveEndToEnd, BaudFailsWithAHintWhenNoSpeedShowsAFrame) {
  const std::string dev = startSim({});
  auto run = tool({"baud", "-d", dev, "-rates", "115200,9600", "-listen", "300ms"});
  EXPECT_EQ(run->Wait(), 1);
  EXPECT_NE(run->Out().find("no speed showed a valid frame: the receiver is silent, or it only answers when asked"),
            std::string::npos)
      << run->Out();
}

// Message number -> count, from the simulator's JSON summary.
std::map<int, int> simRtcm(const nlohmann::json& j) {
  std::map<int, int> m;
  for (const auto& [k, v] : j["sent"]["rtcm"].items()) m[std::stoi(k)] = v.get<int>();
  return m;
}

TEST_F(LiveEndToEnd, MonitorJsonCountsEqualTheSimulatorsAndTheRecordingMatches) {
  // Frames every 700 ms: the end of -for at 3 s falls between two of them.
  const fs::path summary = dir_ / "sim.json", raw = dir_ / "raw.bin";
  const std::string dev = startSim({"-station", "-rate", "700ms", "-nmea", "GGA", "-nmea-rate", "700ms",
                                    "-exit-on-close", "-summary-json", summary.string()});
  auto run = tool({"monitor", "-d", dev, "-for", "3s", "-json", "-raw", raw.string()});
  EXPECT_EQ(run->Wait(), 0) << run->Out() << run->Err();
  EXPECT_EQ(sim_->Wait(5s), 0);
  const nlohmann::json got = nlohmann::json::parse(run->Out());
  const nlohmann::json want = nlohmann::json::parse(slurp(summary));

  std::map<int, int> counts;
  for (const auto& e : got["rtcm"]) counts[e["type"].get<int>()] = e["count"].get<int>();
  EXPECT_EQ(counts, simRtcm(want));
  EXPECT_EQ(counts.size(), 6u);
  EXPECT_EQ(got["nmea"], want["sent"]["nmea"]);
  EXPECT_EQ(got["bytes"], want["sent"]["bytes"]);
  EXPECT_LT(got["outside_share"].get<double>(), 0.02);  // NMEA line ends only
  EXPECT_EQ(fs::file_size(raw), got["bytes"].get<std::uint64_t>());

  // The recording, scanned later, says the same.
  auto scan = tool({"scan", "-json", raw.string()}, "scan");
  EXPECT_EQ(scan->Wait(), 0) << scan->Out() << scan->Err();
  const nlohmann::json file = nlohmann::json::parse(scan->Out())["files"][0];
  std::map<int, int> scanned;
  for (const auto& t : file["rtcm"]["types"]) scanned[t["number"].get<int>()] = t["count"].get<int>();
  EXPECT_EQ(scanned, counts);
  std::map<std::string, int> nmea;
  for (const auto& t : file["nmea"]["types"]) nmea[t["address"].get<std::string>()] = t["count"].get<int>();
  EXPECT_EQ(nlohmann::json(nmea), got["nmea"]);
  EXPECT_EQ(file["bytes"], got["bytes"]);
  EXPECT_EQ(file["outside_bytes"], got["outside_bytes"]);
}

TEST_F(LiveEndToEnd, MonitorInAPipePrintsOneLineASecondThenTheSummary) {
  const std::string dev = startSim({"-rtcm", "1005,1077", "-rate", "500ms"});
  auto run = tool({"monitor", "-d", dev, "-for", "2500ms"});
  EXPECT_EQ(run->Wait(), 0) << run->Err();
  const std::string out = run->Out();
  static const std::regex line("(\\d)s \\d+ B/s outside 0\\.0% bad 0 \\| rtcm 1005:(\\d+) 1077:(\\d+) \\| als \\| nmea\n");
  std::vector<std::string> seconds;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) seconds.push_back((*it)[1]);
  EXPECT_EQ(seconds, (std::vector<std::string>{"1", "2"})) << out;
  EXPECT_EQ(out.find("\x1b["), std::string::npos) << "no cursor controls in a pipe";
  EXPECT_NE(out.find("monitor " + dev + " @ 230400  (final)"), std::string::npos) << out;
  EXPECT_NE(out.find("RTCM    type     count   rate/s    last\n        1005"), std::string::npos) << out;
}

TEST_F(LiveEndToEnd, MonitorInterruptedPrintsTheFinalSummary) {
  const std::string dev = startSim({"-rtcm", "1005", "-rate", "200ms"});
  auto run = tool({"monitor", "-d", dev, "-json"});
  std::this_thread::sleep_for(1500ms);
  run->Signal(SIGINT);
  EXPECT_EQ(run->Wait(5s), 0);
  const nlohmann::json got = nlohmann::json::parse(run->Out());
  EXPECT_EQ(got["rtcm"][0]["type"], 1005);
  EXPECT_GE(got["rtcm"][0]["count"].get<int>(), 3);
}

TEST_F(LiveEndToEnd, OpenFailuresUseOrvellosWords) {
  const std::string missing = (dir_ / "no-such-tty").string();
  for (std::vector<std::string> args : {std::vector<std::string>{"send", "-d", missing, commandFile({{6, 1}})},
                                        std::vector<std::string>{"monitor", "-d", missing}}) {
    SCOPED_TRACE(args[0]);
    auto run = tool(args);
    EXPECT_EQ(run->Wait(), 1);
    EXPECT_TRUE(run->Out().ends_with("failed to open serial port: open serial port: Serial port not found\n"))
        << run->Out();
  }
}

// F1 D9 pairs inside streaming corrections claim random lengths; every
// command's answer must still be matched, at the capture's rate and faster.
TEST_F(LiveEndToEnd, SendMatchesEveryAnswerAmongReplayedCorrections) {
  const std::string capture = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3";
  std::vector<std::pair<int, int>> cmds;
  for (int i = 1; i <= 30; ++i) cmds.emplace_back(6, i);
  for (const char* rate : {"23040", "400000"}) {
    SCOPED_TRACE(rate);
    const std::string dev = startSim({"-replay", capture, "-replay-rate", rate});
    auto run = tool({"send", "-d", dev, "-keep-going", commandFile(cmds)});
    EXPECT_EQ(run->Wait(), 0) << run->Out();
    EXPECT_NE(run->Out().find("30 ACK, 0 NAK, 0 unanswered"), std::string::npos) << run->Out();
    sim_.reset();
  }
}

}  // namespace
