// send, monitor and baud as built, against the receiver simulator on a
// pseudo-terminal.
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/als/wire.h"
#include "internal/testsupport/child_posix.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"
#include "internal/text/hex.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The simulator is expected in the same directory as the orvtool binary.
const fs::path kRxsim = fs::path(ORVTOOL_BIN).parent_path() / "orvello-rxsim";

std::string slurp(const fs::path& p) { return testsupport::ReadText(p.string()); }

using testsupport::Child;

// Gives each test a temporary directory and at most one simulator in sim_. A test starts the
// simulator first, passes the device path it returns to tool(), and waits for that child before it
// looks at the output. Tests that loop over cases reset sim_ at the end of each round.
class LiveEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override { sim_.reset(); }

  // Starts the simulator and returns its device.
  std::string startSim(std::vector<std::string> args) {
    // The program path goes first, as argument zero of the child.
    args.insert(args.begin(), kRxsim.string());
    sim_ = std::make_unique<Child>(args, dir_, "sim");
    EXPECT_TRUE(sim_->Started());
    const std::string device = testsupport::SimulatorDevice(*sim_);
    // The checks here are EXPECT because the ASSERT macros return without a value and cannot be
    // used in a function that returns a string. A caller goes on with an empty device name after a
    // failure.
    EXPECT_NE(device, "") << sim_->Out() << sim_->Err();
    return device;
  }

  // Starts orvtool and returns at once, so the test can send signals or watch the output while it
  // runs. Waiting for the end is up to the caller.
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
      body += text::HexBytes(als::Encode(static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(s), {}));
      body += "\n\n";
    }
    const fs::path p = dir_ / "test.cmd";
    // The temporary stream closes here, so the file is complete before its path is handed to a
    // child.
    std::ofstream(p) << body;
    return p.string();
  }

  // The run's output with every "N ms" written as "_ ms".
  static std::string untimed(std::string s) {
    // The space in the pattern matters: a measured "12 ms" becomes "_ ms", while a configured
    // time-out printed as "300ms" stays and can be compared exactly.
    static const std::regex ms("\\b\\d+ ms\\b");
    return std::regex_replace(s, ms, "_ ms");
  }

  // The order of these members matters. dir_ is initialised from tmp_, and destruction runs
  // backwards, so the simulator goes before the directory it works in.
  testsupport::TempDir tmp_{"orvtool_live"};
  const fs::path dir_ = tmp_.Path();
  std::unique_ptr<Child> sim_;
};

// Compares the whole output, so a changed heading, column or summary line fails here. The 5 to 20
// ms answer times vary from run to run and are masked by untimed.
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
  // sim holds the simulator's options and extra those of send. tail is the expected output after
  // the first command, whose acknowledgement is the same in each case.
  struct Case {
    const char* name;
    std::vector<std::string> sim, extra;
    int status;
    const char* tail;  // from the second command on
  };
  // The -silent numbers count writes, not commands. With 2,3 and two retries, the second command
  // goes out as writes 2, 3 and 4, and the last one is answered: ACK after 3 tries. With 2,3,4 its
  // three tries stay unanswered and the run stops with two commands not sent. With 2 and
  // -keep-going there is one try, and the commands after it still go out.
  const Case cases[] = {
      {"refused group",
       {"-nak-group", "0x0A"},
       {},
       1,
       "line 4   0A 01  8 bytes  NAK  _ ms\n"
       "4 commands: 1 ACK, 1 NAK (line 4), 0 unanswered, 2 not sent\n"},
      {"refused group, keep going",
       {"-nak-group", "0x0A"},
       {"-keep-going"},
       1,
       "line 4   0A 01  8 bytes  NAK  _ ms\n"
       "line 6   06 02  8 bytes  ACK  _ ms\n"
       "line 8   0A 02  8 bytes  NAK  _ ms\n"
       "4 commands: 2 ACK, 2 NAK (lines 4, 8), 0 unanswered\n"},
      {"silent, answered on a retry",
       {"-silent", "2,3"},
       {"-retries", "2"},
       0,
       "line 4   0A 01  8 bytes  ACK  _ ms (3 tries)\n"
       "line 6   06 02  8 bytes  ACK  _ ms\n"
       "line 8   0A 02  8 bytes  ACK  _ ms\n"
       "4 commands: 4 ACK, 0 NAK, 0 unanswered\n"},
      {"silent through every retry",
       {"-silent", "2,3,4"},
       {"-retries", "2"},
       1,
       "line 4   0A 01  8 bytes  no answer after 300ms (3 tries)\n"
       "4 commands: 1 ACK, 0 NAK, 1 unanswered (line 4), 2 not sent\n"},
      {"silent, keep going",
       {"-silent", "2"},
       {"-keep-going"},
       1,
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
    // The case's own options go before the file name, which stays last.
    args.push_back(file);
    auto run = tool(args);
    EXPECT_EQ(run->Wait(), c.status);
    const std::string head = "sending " + file + " to " + dev +
                             " at 230400 baud: 4 commands\n"
                             "test commands\n"
                             "line 2   06 01  8 bytes  ACK  _ ms\n";
    EXPECT_EQ(untimed(run->Out()), head + c.tail);
    // This case's simulator goes before the next round starts one with other options.
    sim_.reset();
  }
}

// The answer time-out is 20 s, far longer than the 5 s the test waits, so a run that ends in time
// was ended by the signal and not by the time-out.
TEST_F(LiveEndToEnd, SendInterruptedPrintsTheSummarySoFarAndFails) {
  const std::string dev = startSim({"-silent", "2"});
  auto run = tool({"send", "-d", dev, "-timeout", "20000", commandFile({{6, 1}, {6, 2}, {6, 3}})});
  // The line for the first command appears once it is answered. The second command has no line yet
  // while it waits, so only a short sleep can cover its sending.
  ASSERT_TRUE(run->WaitFor("line 2 ")) << run->Out();
  std::this_thread::sleep_for(200ms);  // the second command is out, its answer awaited
  const auto sent = Clock::now();
  run->Signal(SIGINT);
  EXPECT_EQ(run->Wait(5s), 1);
  // Measured from the signal to the child's end, so the time the test itself takes to notice does
  // not count.
  EXPECT_LT(run->EndedAt() - sent, 2s);
  const std::string out = untimed(run->Out());
  EXPECT_TRUE(
      out.ends_with("line 4   06 02  8 bytes  interrupted after _ ms (1 try)\n"
                    "interrupted\n"
                    "3 commands: 1 ACK, 0 NAK, 1 unanswered (line 4), 1 not sent\n"))
      << out;
}

// The simulator talks at 115200 while send uses 230400 unless told otherwise. The test goes the
// way an operator would: a failed send, a search for the speed, then the same command file at the
// speed found.
TEST_F(LiveEndToEnd, AtTheWrongSpeedBaudFindsTheReceiversAndSendThenSucceeds) {
  const std::string dev = startSim({"-baud", "115200", "-station", "-nmea", "GGA,RMC", "-rate", "300ms"});
  const std::string file = commandFile({{6, 1}});

  auto wrong = tool({"send", "-d", dev, "-timeout", "500", file}, "wrong");
  EXPECT_EQ(wrong->Wait(), 1);
  EXPECT_NE(wrong->Out().find("line 2   06 01  8 bytes  no answer after 500ms (1 try)\n"), std::string::npos)
      << wrong->Out();

  // Two wrong speeds come before the right one and one comes after it. The search must pass over
  // the first two and end before 57600. Listening for 1200 ms covers about four of the simulator's
  // 300 ms periods.
  auto baud = tool({"baud", "-d", dev, "-rates", "230400,9600,115200,57600", "-listen", "1200ms"}, "baud");
  EXPECT_EQ(baud->Wait(), 0) << baud->Out();
  const std::string out = baud->Out();
  EXPECT_TRUE(out.ends_with("best rate: 115200\n")) << out;
  EXPECT_NE(out.find("clean"), std::string::npos) << out;
  EXPECT_EQ(out.find(" 57600 "), std::string::npos) << "stops at the first clean speed\n" << out;
  // The row for 230400 must show zero in the second column after the speed, whatever number the
  // first one holds.
  static const std::regex row(" 230400 +\\d+ +0 ");
  EXPECT_TRUE(std::regex_search(out, row)) << out;

  // Only -b differs from the first send, so success here is down to the speed.
  auto right = tool({"send", "-d", dev, "-b", "115200", file}, "right");
  EXPECT_EQ(right->Wait(), 0) << right->Out();
}

// The simulator gets no option that makes it send on its own, so neither speed can show a frame
// and the command has to explain the silence.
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
  // JSON object keys are strings, so they are turned into numbers to compare with the monitor's
  // numeric types: "1005": 4 becomes 1005 -> 4. The document is const, so sent and rtcm must
  // exist; reading a missing key from a const document is undefined.
  std::map<int, int> m;
  for (const auto& [k, v] : j["sent"]["rtcm"].items()) m[std::stoi(k)] = v.get<int>();
  return m;
}

TEST_F(LiveEndToEnd, MonitorJsonCountsEqualTheSimulatorsAndTheRecordingMatches) {
  // Frames every 700 ms: the end of -for at 3 s falls between two of them.
  const fs::path summary = dir_ / "sim.json", raw = dir_ / "raw.bin";
  // The multiples of 700 ms next to 3 s are 2.8 s and 3.5 s, which leaves room on both sides for a
  // slow start. With -exit-on-close the simulator ends when the monitor closes the port, which is
  // why the test waits for it before it reads the summary.
  const std::string dev = startSim({"-station", "-rate", "700ms", "-nmea", "GGA", "-nmea-rate", "700ms",
                                    "-exit-on-close", "-summary-json", summary.string()});
  auto run = tool({"monitor", "-d", dev, "-for", "3s", "-json", "-raw", raw.string()});
  EXPECT_EQ(run->Wait(), 0) << run->Out() << run->Err();
  EXPECT_EQ(sim_->Wait(5s), 0);
  const nlohmann::json got = nlohmann::json::parse(run->Out());
  const nlohmann::json want = nlohmann::json::parse(slurp(summary));

  std::map<int, int> counts;
  // The monitor lists RTCM as an array of type and count, the simulator as an object. Both are
  // brought into the same map.
  for (const auto& e : got["rtcm"]) counts[e["type"].get<int>()] = e["count"].get<int>();
  EXPECT_EQ(counts, simRtcm(want));
  // Guards the comparison above, which two empty maps would also pass.
  EXPECT_EQ(counts.size(), 6u);
  EXPECT_EQ(got["nmea"], want["sent"]["nmea"]);
  EXPECT_EQ(got["bytes"], want["sent"]["bytes"]);
  EXPECT_EQ(got["outside_bytes"], 0);  // sentences' line ends are theirs
  EXPECT_EQ(fs::file_size(raw), got["bytes"].get<std::uint64_t>());

  // The recording, scanned later, says the same.
  auto scan = tool({"scan", "-json", raw.string()}, "scan");
  EXPECT_EQ(scan->Wait(), 0) << scan->Out() << scan->Err();
  // The scan report nests its counts by file and names the message number "number" where the
  // monitor says "type".
  const nlohmann::json file = nlohmann::json::parse(scan->Out())["files"][0];
  std::map<int, int> scanned;
  for (const auto& t : file["rtcm"]["types"]) scanned[t["number"].get<int>()] = t["count"].get<int>();
  EXPECT_EQ(scanned, counts);
  std::map<std::string, int> nmea;
  for (const auto& t : file["nmea"]["types"]) nmea[t["address"].get<std::string>()] = t["count"].get<int>();
  // A map with string keys converts to a JSON object, the form in which the monitor prints its
  // sentence counts.
  EXPECT_EQ(nlohmann::json(nmea), got["nmea"]);
  EXPECT_EQ(file["bytes"], got["bytes"]);
  EXPECT_EQ(file["outside_bytes"], got["outside_bytes"]);
}

// Compares the monitor's carrier-to-noise figures with those the simulator says it sent, first for
// each satellite system and then for each satellite and signal.
TEST_F(LiveEndToEnd, MonitorSignalStrengthEqualsWhatTheSimulatorSent) {
  const fs::path summary = dir_ / "sim.json";
  // 1005 carries the station position. The other four are multiple signal messages for GPS,
  // GLONASS, Galileo and BeiDou, hence the four systems expected below.
  const std::string dev = startSim({"-station", "-rtcm", "1005,1074,1087,1094,1127", "-rate", "300ms", "-exit-on-close",
                                    "-summary-json", summary.string()});
  auto run = tool({"monitor", "-d", dev, "-for", "2s", "-json"});
  EXPECT_EQ(run->Wait(), 0) << run->Out() << run->Err();
  EXPECT_EQ(sim_->Wait(5s), 0);
  const nlohmann::json got = nlohmann::json::parse(run->Out());
  const nlohmann::json want = nlohmann::json::parse(slurp(summary));

  std::map<std::string, nlohmann::json> systems;
  for (const auto& s : got["signal_systems"]) systems[s["system"].get<std::string>()] = s;
  // The key is system, satellite and signal, because satellite numbers repeat between systems.
  std::map<std::tuple<std::string, int, int>, double> means;
  for (const auto& s : got["signals"]) {
    means[{s["system"].get<std::string>(), s["prn"].get<int>(), s["signal_id"].get<int>()}] =
        s["cn0_mean"].get<double>();
  }
  ASSERT_EQ(want["sent"]["cn0"].size(), 4u);
  for (const auto& sent : want["sent"]["cn0"]) {
    const std::string name = sent["system"].get<std::string>();
    SCOPED_TRACE(name);
    // Must stop the test here: indexing the map with a missing name would add an empty entry.
    ASSERT_EQ(systems.count(name), 1u);
    const nlohmann::json& s = systems[name];
    // Compared exactly, without a tolerance, so rounding on either side that the other does not
    // share fails the test.
    EXPECT_EQ(s["cn0_min"].get<double>(), sent["cn0_min"].get<double>());
    EXPECT_EQ(s["cn0_median"].get<double>(), sent["cn0_median"].get<double>());
    EXPECT_EQ(s["cn0_max"].get<double>(), sent["cn0_max"].get<double>());
    // A set, because a satellite with two signals has two cells but counts once.
    std::set<int> sats;
    for (const auto& c : sent["cells"]) {
      sats.insert(c["prn"].get<int>());
      // A cell the monitor missed reads as 0.0 from the map and fails the comparison. The extra
      // parentheses keep the macro from splitting the braces at their commas.
      EXPECT_EQ((means[{name, c["prn"].get<int>(), c["signal_id"].get<int>()}]), c["cn0"].get<double>())
          << "satellite " << c["prn"] << " signal " << c["signal_id"];
    }
    EXPECT_EQ(s["satellites"].get<std::size_t>(), sats.size());
  }
  // More than two epochs, so the means above were taken over several values.
  EXPECT_GT(got["time"]["epochs"].get<int>(), 2);
}

TEST_F(LiveEndToEnd, MonitorInAPipePrintsOneLineASecondThenTheSummary) {
  // One message type would not show how types are listed side by side, so two are sent.
  const std::string dev = startSim({"-rtcm", "1005,1077", "-rate", "500ms"});
  auto run = tool({"monitor", "-d", dev, "-for", "2500ms"});
  EXPECT_EQ(run->Wait(), 0) << run->Err();
  const std::string out = run->Out();
  // Group 1 is the elapsed second. The pattern also demands no outside bytes, no bad frames and
  // empty als and nmea parts, so a line with any of these is not counted.
  static const std::regex line(
      "(\\d)s \\d+ B/s outside 0\\.0% bad 0 \\| rtcm 1005:(\\d+) 1077:(\\d+) \\| als \\| nmea\n");
  std::vector<std::string> seconds;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) seconds.push_back((*it)[1]);
  // A run of 2.5 s passes the marks at 1 s and 2 s and ends before the third.
  EXPECT_EQ(seconds, (std::vector<std::string>{"1", "2"})) << out;
  EXPECT_EQ(out.find("\x1b["), std::string::npos) << "no cursor controls in a pipe";
  EXPECT_NE(out.find("monitor " + dev + " @ 230400  (final)"), std::string::npos) << out;
  EXPECT_NE(out.find("RTCM    type     count   rate/s    last\n        1005"), std::string::npos) << out;
}

// There is no -for here, so the run goes on until the signal. Unlike an interrupted send, an
// interrupted monitor ends with status 0.
TEST_F(LiveEndToEnd, MonitorInterruptedPrintsTheFinalSummary) {
  const std::string dev = startSim({"-rtcm", "1005", "-rate", "200ms"});
  auto run = tool({"monitor", "-d", dev, "-json"});
  std::this_thread::sleep_for(1500ms);
  run->Signal(SIGINT);
  EXPECT_EQ(run->Wait(5s), 0);
  const nlohmann::json got = nlohmann::json::parse(run->Out());
  EXPECT_EQ(got["rtcm"][0]["type"], 1005);
  // At one frame every 200 ms, 1.5 s gives about seven. Asking for three leaves time for the
  // program to start.
  EXPECT_GE(got["rtcm"][0]["count"].get<int>(), 3);
}

TEST_F(LiveEndToEnd, OpenFailuresUseOrvellosWords) {
  const std::string missing = (dir_ / "no-such-tty").string();
  // send gets a real command file, so the missing device is the one thing that can fail.
  for (std::vector<std::string> args : {std::vector<std::string>{"send", "-d", missing, commandFile({{6, 1}})},
                                        std::vector<std::string>{"monitor", "-d", missing}}) {
    SCOPED_TRACE(args[0]);
    auto run = tool(args);
    EXPECT_EQ(run->Wait(), 1);
    EXPECT_TRUE(run->Out().ends_with("failed to open serial port: open serial port: Serial port not found\n"))
        << run->Out();
  }
}

// The simulator answers each command after its own delay, so with a delay
// longer than the time-out an answer meets a later write of the same
// command id. Every answer must stay with the write it answers. Events are
// at least 300 ms apart.
TEST_F(LiveEndToEnd, SendNeverCreditsAnAnswerToTheWrongWrite) {
  // The packet with which the receiver acknowledges 06 01: the payload repeats the id of the
  // command it answers. As hex text it can be passed to -waiting.
  const std::string ackOf0601 = text::HexBytes(testsupport::ALSPacket(0x05, 0x01, {0x06, 0x01}));
  struct Case {
    const char* name;
    std::vector<std::string> sim, extra;
    int commands;  // all 06 01
    const char* tail;
  };
  const Case cases[] = {
      {"a late first answer meets the retry; the next command is refused",
       {"-delay", "1500ms", "-nak", "3"},
       {"-retries", "1", "-timeout", "900", "-i", "300"},
       2,
       "line 2   06 01  8 bytes  ACK  _ ms (2 tries)\n"
       "line 2   06 01  8 bytes  late ACK  _ ms (try 2 of 2)\n"
       "line 4   06 01  8 bytes  NAK  _ ms (2 tries)\n"
       "2 commands: 1 ACK, 1 NAK (line 4), 0 unanswered\n"},
      {"an answer waiting in the device before the run",
       {"-waiting", ackOf0601, "-nak", "1"},
       {},
       1,
       "line 2   06 01  8 bytes  NAK  _ ms\n"
       "1 command: 0 ACK, 1 NAK (line 2), 0 unanswered\n"},
      {"answers after the time-out, keep going",
       {"-delay", "1500ms", "-nak", "2"},
       {"-keep-going", "-timeout", "900", "-i", "300"},
       3,
       "line 2   06 01  8 bytes  no answer after 900ms (1 try)\n"
       "line 2   06 01  8 bytes  late ACK  _ ms\n"
       "line 4   06 01  8 bytes  no answer after 900ms (1 try)\n"
       "line 4   06 01  8 bytes  late NAK  _ ms: refused\n"
       "line 6   06 01  8 bytes  no answer after 900ms (1 try)\n"
       "3 commands: 0 ACK, 1 NAK (line 4), 2 unanswered (lines 2, 6)\n"},
  };
  // The last case in numbers: writes go out at about 0, 1200 and 2400 ms and time out 900 ms
  // later, while answers to the first two come at 1500 and 2700 ms. A late ACK leaves its command
  // unanswered in the summary, but a late NAK counts as a refusal. The third answer would come at
  // 3900 ms, after the run has ended.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dev = startSim(c.sim);
    // Round brackets make this a vector of that many copies of the pair 6, 1. Since the ids are
    // equal, an answer cannot be told apart by its id.
    const std::string file = commandFile(std::vector<std::pair<int, int>>(static_cast<std::size_t>(c.commands),
                                                                          {6, 1}));
    std::vector<std::string> args = {"send", "-d", dev};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(file);
    auto run = tool(args);
    // Each case contains a refusal or an unanswered command, so the status is 1 throughout.
    EXPECT_EQ(run->Wait(), 1);
    const std::string count = c.commands == 1 ? "1 command" : std::to_string(c.commands) + " commands";
    EXPECT_EQ(untimed(run->Out()), "sending " + file + " to " + dev + " at 230400 baud: " + count +
                                       "\n"
                                       "test commands\n" +
                                       c.tail)
        << sim_->Out();
    sim_.reset();
  }
}

TEST_F(LiveEndToEnd, SendReadsTheCommandFileFromAPipeOrAFifo) {
  // Taken from a normal command file, so the pipe and the FIFO deliver the same bytes as a file
  // would.
  const std::string body = slurp(commandFile({{6, 1}}));
  const std::string want =
      "test commands\n"
      "line 2   06 01  8 bytes  ACK  _ ms\n"
      "1 command: 1 ACK, 0 NAK, 0 unanswered\n";
  const std::string dev = startSim({});
  {
    SCOPED_TRACE("/dev/stdin from a pipe");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // One short command fits into the pipe's buffer, so this write does not block although nobody
    // reads yet. Closing the write end afterwards lets the child see the end of the input.
    ASSERT_EQ(::write(fds[1], body.data(), body.size()), static_cast<ssize_t>(body.size()));
    ::close(fds[1]);
    testsupport::Stdio io;
    io.in = fds[0];
    Child run({ORVTOOL_BIN, "send", "-d", dev, "/dev/stdin"}, dir_, "pipe", io);
    ::close(fds[0]);
    EXPECT_EQ(run.Wait(10s), 0) << run.Out();
    EXPECT_EQ(untimed(run.Out()), "sending /dev/stdin to " + dev + " at 230400 baud: 1 command\n" + want);
  }
  {
    SCOPED_TRACE("a FIFO");
    const fs::path fifo = dir_ / "cmd.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto run = tool({"send", "-d", dev, fifo.string()}, "fifo");
    // Opening a FIFO for writing blocks until a reader opens it, so this needs its own thread.
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);  // until send opens it
      if (fd < 0) return;
      [[maybe_unused]] ssize_t n = ::write(fd, body.data(), body.size());
      ::close(fd);
    });
    // Read once: a second open would wait for a writer that never comes.
    EXPECT_EQ(run->Wait(10s), 0) << run->Out();
    // If send never opened the FIFO, the writer would still be blocked and join would hang. A
    // non-blocking open for reading returns at once and lets the writer go. It is closed after the
    // join, so the writer has a reader while it writes.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // a writer still waiting to open
    writer.join();
    if (release >= 0) ::close(release);
    EXPECT_EQ(untimed(run->Out()), "sending " + fifo.string() + " to " + dev + " at 230400 baud: 1 command\n" + want);
  }
}

// A run whose standard streams the test chooses.
std::unique_ptr<Child> toolWith(const fs::path& dir, std::vector<std::string> args, const std::string& name,
                                const testsupport::Stdio& io) {
  args.insert(args.begin(), ORVTOOL_BIN);
  auto c = std::make_unique<Child>(args, dir, name, io);
  EXPECT_TRUE(c->Started());
  return c;
}

// A terminal the test can take away: the slave end for the child, closed in
// the test once handed over.
struct terminal {
  // A value of -1 means not open. If the constructor fails part way, slave keeps -1, and the test
  // checks that before it starts a child.
  int master = -1, slave = -1;
  terminal() {
    // O_NOCTTY keeps the new terminal from becoming the test's own controlling terminal.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  // Closes what is still open. Code that closes an end itself must set the member to -1, or the
  // number is closed twice and may by then belong to another file.
  ~terminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  // Once the master end is gone, writes to the slave end fail, as after a closed terminal window.
  void HangUp() {
    close(master);
    master = -1;
  }
};

// Closing the terminal (tmux kill-session) killed send and monitor with no
// summary. Here standard output goes to a file and standard error to the
// terminal that goes away: the summary must still reach the file.
TEST_F(LiveEndToEnd, AHangUpEndsSendMonitorAndBaudWithTheirSummaryInARedirectedFile) {
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::function<std::vector<std::string>(const std::string& dev)> args;
    // Null where the test waits for no text and relies on the sleep below alone.
    const char* started;  // in the output once the run is under way
    int status;
    std::function<void(const std::string& out)> check;
  };
  const fs::path raw = dir_ / "hup.raw";
  const Case cases[] = {
      {"monitor -json -raw",
       {"-rtcm", "1005", "-rate", "100ms"},
       [&](const std::string& dev) {
         return std::vector<std::string>{"monitor", "-d", dev, "-json", "-raw", raw.string()};
       },
       nullptr,
       0,
       [&](const std::string& out) {
         const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
         // Inside this lambda the ASSERT leaves the lambda, not the whole test.
         ASSERT_FALSE(j.is_discarded()) << out;
         EXPECT_GE(j["rtcm"][0]["count"].get<int>(), 1) << out;
         EXPECT_EQ(fs::file_size(raw), j["bytes"].get<std::uint64_t>());
       }},
      {"monitor",
       {"-rtcm", "1005", "-rate", "100ms"},
       [](const std::string& dev) {
         return std::vector<std::string>{"monitor", "-d", dev};
       },
       "1s ",
       0,
       [](const std::string& out) { EXPECT_NE(out.find("@ 230400  (final)"), std::string::npos) << out; }},
      {"send",
       {"-silent", "1"},
       [&](const std::string& dev) {
         // The 20 s time-out keeps the first, unanswered command waiting when the hang-up comes,
         // so the second is never sent.
         return std::vector<std::string>{"send", "-d", dev, "-timeout", "20000", commandFile({{6, 1}, {6, 2}})};
       },
       "sending ",
       1,
       [](const std::string& out) {
         EXPECT_TRUE(out.ends_with("interrupted\n2 commands: 0 ACK, 0 NAK, 1 unanswered (line 2), 1 not sent\n"))
             << out;
       }},
      {"baud",
       {},
       [](const std::string& dev) {
         // Listening for 30 s at one speed makes sure that the signal arrives in the middle of it.
         return std::vector<std::string>{"baud", "-d", dev, "-rates", "9600", "-listen", "30s"};
       },
       "listening on ",
       1,
       [](const std::string& out) { EXPECT_NE(out.find("\ninterrupted\n"), std::string::npos) << out; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dev = startSim(c.sim);
    terminal term;
    ASSERT_GE(term.slave, 0);
    testsupport::Stdio io;
    // Only standard error goes to the terminal; standard output is still captured by Child.
    io.err = term.slave;
    auto run = toolWith(dir_, c.args(dev), "hup", io);
    // The child has its own copy of the slave end by now.
    close(term.slave);
    term.slave = -1;
    if (c.started != nullptr) {
      ASSERT_TRUE(run->WaitFor(c.started)) << run->Out();
    }
    std::this_thread::sleep_for(700ms);
    // The terminal goes first, so standard error is already dead when the signal asks the run to
    // finish and write its summary.
    term.HangUp();
    run->Signal(SIGHUP);
    EXPECT_EQ(run->Wait(10s), c.status);
    c.check(run->Out());
    sim_.reset();
  }
}

// While standard output is stalled (Ctrl+S, a pipe nobody reads) the port is
// still read and recorded, and Ctrl+C closes the port at once; the summary
// follows when the output takes it.
TEST_F(LiveEndToEnd, MonitorKeepsReadingAndRecordingWhileItsOutputIsStalled) {
  // The recording and the simulator's own byte count are compared to see whether reading went on
  // during the stall.
  const fs::path summary = dir_ / "sim.json", raw = dir_ / "stalled.raw";
  const std::string dev = startSim({"-rtcm", "1005,1077", "-rate", "50ms", "-exit-on-close", "-summary-json",
                                    summary.string()});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Full before the monitor starts: its first line already waits.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, '.');
  std::size_t filled = 0;
  // In non-blocking mode the write fails once the pipe is full, which ends the loop. The bytes
  // written are counted so that they can be cut from the output later.
  for (ssize_t n; (n = write(fds[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
  // Back to blocking mode. The flag belongs to the open pipe, which the child shares, so the
  // monitor would otherwise get write errors instead of a stall.
  fcntl(fds[1], F_SETFL, 0);
  testsupport::Stdio io;
  io.out = fds[1];
  auto run = toolWith(dir_, {"monitor", "-d", dev, "-raw", raw.string()}, "stalled", io);
  // With the test's copy closed, the read loop below sees the end of the output when the monitor
  // exits.
  close(fds[1]);

  std::this_thread::sleep_for(3s);
  run->Signal(SIGINT);
  // The simulator ends when the monitor closes the port: the output is still full.
  EXPECT_EQ(sim_->Wait(10s), 0) << "the port stayed open while the output was stalled";
  // The pipe has not been read up to here. Draining it any earlier would end the stall this test
  // depends on.
  const nlohmann::json sim = nlohmann::json::parse(slurp(summary));
  const std::uint64_t sent = sim["sent"]["bytes"].get<std::uint64_t>();
  // The check below asks for nine tenths without dividing: of 10000 bytes sent, 9000 recorded are
  // enough.
  const std::uint64_t recorded = fs::file_size(raw);
  // The frames of the last moment may meet the closed port; a recording that
  // stopped when the output did holds a third.
  EXPECT_GE(recorded * 10, sent * 9) << recorded << " of " << sent << " bytes: the recording has a hole";

  std::string out;
  char buf[65536];
  // The output has to be drained before the wait below, since the monitor cannot exit while its
  // summary is stuck in the full pipe.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  EXPECT_EQ(run->Wait(10s), 0);
  ASSERT_GE(out.size(), filled);
  out.erase(0, filled);
  EXPECT_NE(out.find("(final)"), std::string::npos) << out;
  // The byte count in the summary must equal the size of the recording. The spaces keep it from
  // matching part of a longer number.
  EXPECT_NE(out.find(" " + std::to_string(recorded) + " bytes "), std::string::npos) << out;
}

// A 1033 descriptor with ESC ] 0; ... BEL ESC [2J retitled and cleared the
// operator's terminal through monitor and send -watch.
TEST_F(LiveEndToEnd, TheReceiversTextReachesTheTerminalWithControlCharactersEscaped) {
  // A hex escape in a C++ string takes in the hex digits that follow it, so the character after
  // \x1b or \x07 must not be one. Here they are brackets and a backslash.
  const std::vector<std::string> sim = {"-station", "-rate", "200ms", "-antenna", "ANT\x1b]0;owned\x07\x1b[2J"};
  const std::vector<std::vector<std::string>> runs = {
      {"monitor", "-for", "1500ms"},
      {"send", "-watch", "1500ms", "-i", "0", commandFile({{6, 1}})},
  };
  // Taken by value because the device option is inserted into the copy.
  for (std::vector<std::string> args : runs) {
    SCOPED_TRACE(args[0]);
    const std::string dev = startSim(sim);
    // The device goes right after the command name, ahead of the options and the file.
    args.insert(args.begin() + 1, {"-d", dev});
    auto run = tool(args);
    EXPECT_EQ(run->Wait(), 0) << run->Out() << run->Err();
    const std::string out = run->Out();
    // The control characters must still be visible, ESC as \x1b and BEL as \a, so dropping them
    // would fail as well.
    EXPECT_NE(out.find("antenna \"ANT\\x1b]0;owned\\a\\x1b[2J\""), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    sim_.reset();
  }
}

// The port could not be opened, yet -raw emptied the file of an earlier run.
TEST_F(LiveEndToEnd, MonitorThatCannotOpenThePortLeavesTheRecordingAlone) {
  const fs::path notTty = dir_ / "plain-file";
  std::ofstream(notTty) << "not a serial port";
  // The first path does not exist. The second can be found but is not a terminal, so opening fails
  // for another reason.
  for (const fs::path& device : {dir_ / "no-such-tty", notTty}) {
    SCOPED_TRACE(device.string());
    const fs::path raw = dir_ / "earlier.raw";
    // Written afresh in each round, so the second device is tested against an intact file too.
    std::ofstream(raw) << "an earlier recording";
    auto run = tool({"monitor", "-d", device.string(), "-raw", raw.string()});
    EXPECT_EQ(run->Wait(), 1);
    EXPECT_EQ(slurp(raw), "an earlier recording");
  }
}

// F1 D9 pairs inside streaming corrections claim random lengths; every
// command's answer must still be matched, at the capture's rate and faster.
TEST_F(LiveEndToEnd, SendMatchesEveryAnswerAmongReplayedCorrections) {
  const std::string capture = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3";
  std::vector<std::pair<int, int>> cmds;
  // Thirty different ids, so an answer matched to the wrong command cannot go unnoticed as easily
  // as with equal ones.
  for (int i = 1; i <= 30; ++i) cmds.emplace_back(6, i);
  for (const char* rate : {"23040", "400000"}) {
    SCOPED_TRACE(rate);
    const std::string dev = startSim({"-replay", capture, "-replay-rate", rate});
    // With -keep-going one missed answer does not end the run, and a failure shows how many of the
    // 30 were matched.
    auto run = tool({"send", "-d", dev, "-keep-going", commandFile(cmds)});
    EXPECT_EQ(run->Wait(), 0) << run->Out();
    EXPECT_NE(run->Out().find("30 ACK, 0 NAK, 0 unanswered"), std::string::npos) << run->Out();
    sim_.reset();
  }
}

}  // namespace

// A receiver unplugged and plugged back in: the monitor waits for it under
// its path, reopens it and goes on counting.
TEST_F(LiveEndToEnd, MonitorGoesOnCountingAcrossAnUnplugAndAReplug) {
  const std::string link = (dir_ / "gnss").string();
  // The test uses the link and ignores the returned device, because the link is the path under
  // which the receiver comes back. The receiver is there for 1 s and away for 1 s, which leaves
  // about 2 s of the 4 s run for counting again.
  startSim({"-link", link, "-rtcm", "1005", "-rate", "200ms", "-unplug-after", "1s", "-replug-after", "1s"});
  auto run = tool({"monitor", "-d", link, "-for", "4s", "-json"});
  EXPECT_EQ(run->Wait(), 0) << run->Out() << run->Err();
  // Not const: a field an older build lacks reads as null, not as a crash.
  nlohmann::json got = nlohmann::json::parse(run->Out(), nullptr, false);
  ASSERT_FALSE(got.is_discarded()) << run->Out();
  EXPECT_EQ(got["reconnects"], 1) << run->Out();
  // The receiver is away for 1 s. The bounds leave room for the time it takes to notice the loss
  // and to open the port again.
  EXPECT_GT(got["offline_seconds"].get<double>(), 0.5);
  EXPECT_LT(got["offline_seconds"].get<double>(), 3.0);
  ASSERT_EQ(got["rtcm"].size(), 1u) << run->Out();
  // About 5 frames before the unplug and 10 after the replug.
  EXPECT_GE(got["rtcm"][0]["count"].get<int>(), 8) << "counting went on after the replug";
  // A loss the monitor recovered from is not reported as an error.
  EXPECT_FALSE(got.contains("error"));
}

// There is no -for either, so the loss is what has to end the run.
TEST_F(LiveEndToEnd, MonitorWithNoReconnectEndsAtTheLoss) {
  const std::string link = (dir_ / "gnss").string();
  startSim({"-link", link, "-rtcm", "1005", "-rate", "200ms", "-unplug-after", "1s"});
  const auto start = Clock::now();
  auto run = tool({"monitor", "-d", link, "-no-reconnect", "-json"});
  EXPECT_EQ(run->Wait(10s), 1) << run->Out() << run->Err();
  // The unplug comes after 1 s; the bound is generous for a busy machine.
  EXPECT_LT(run->EndedAt() - start, 5s);
  // Not const: a field an older build lacks reads as null, not as a crash.
  nlohmann::json got = nlohmann::json::parse(run->Out(), nullptr, false);
  ASSERT_FALSE(got.is_discarded()) << run->Out();
  // The text has to begin with these words; what the system adds after them is left open.
  EXPECT_EQ(got["error"].get<std::string>().rfind("serial read error: ", 0), 0u) << run->Out();
  EXPECT_EQ(got["reconnects"], 0);
  ASSERT_EQ(got["rtcm"].size(), 1u) << run->Out();
  // About five frames fit into the first second. What was counted before the loss must still be in
  // the summary.
  EXPECT_GE(got["rtcm"][0]["count"].get<int>(), 2);
}

// "Save and restart" last: acknowledged, then the receiver drops off the bus.
// That is no failure; with -watch the receiver is watched again once back.
TEST_F(LiveEndToEnd, SendEndsWellWhenTheReceiverRestartsAfterTheLastAcknowledgement) {
  const std::string link = (dir_ / "gnss").string();
  // The simulator restarts on 06 03, the last command in the file, and is back after 1 s, well
  // within the 5 s of -watch.
  startSim({"-link", link, "-rtcm", "1005", "-rate", "200ms", "-reboot-on", "06:03", "-reboot-time", "1s"});
  const std::string file = commandFile({{6, 1}, {6, 2}, {6, 3}});
  auto run = tool({"send", "-d", link, "-i", "10", "-watch", "5s", file});
  EXPECT_EQ(run->Wait(), 0) << run->Out() << run->Err();
  const std::string out = untimed(run->Out());
  EXPECT_NE(out.find("line 6   06 03  8 bytes  ACK  _ ms\n"), std::string::npos) << out;
  EXPECT_NE(out.find("device went away after the last acknowledgement: restarting?\n"), std::string::npos) << out;
  EXPECT_NE(out.find(link + " is back after "), std::string::npos) << out;
  // The summary stays the last line, and the restart changes neither the counts nor the status of
  // 0.
  EXPECT_TRUE(out.ends_with("3 commands: 3 ACK, 0 NAK, 0 unanswered\n")) << out;
}

// Unplugged while the third command waits for its answer: that command's
// line says so, and the run fails even with -keep-going.
TEST_F(LiveEndToEnd, SendNamesTheCommandADeviceLostMidFileLeftUnanswered) {
  const std::string link = (dir_ / "gnss").string();
  // The third write gets no answer, and the device goes away after 1 s. The 8 s time-out is far
  // off by then, so the loss must end the wait.
  startSim({"-link", link, "-silent", "3", "-unplug-after", "1s"});
  const std::string file = commandFile({{6, 1}, {6, 2}, {6, 3}, {6, 4}});
  auto run = tool({"send", "-d", link, "-i", "10", "-timeout", "8000", "-keep-going", file});
  EXPECT_EQ(run->Wait(), 1) << run->Out() << run->Err();
  const std::string out = untimed(run->Out());
  // The lost command counts as unanswered. The fourth was never written and is listed as not sent.
  EXPECT_TRUE(
      out.ends_with("line 4   06 02  8 bytes  ACK  _ ms\n"
                    "line 6   06 03  8 bytes  device lost before an answer\n"
                    "4 commands: 2 ACK, 0 NAK, 1 unanswered (line 6), 1 not sent\n"))
      << out;
}

TEST_F(LiveEndToEnd, BaudNamesADeviceLostWhileListening) {
  const std::string link = (dir_ / "gnss").string();
  // The device goes away 500 ms into the run, while the command is still in its 3 s at the first
  // speed, which is why the message must name 9600.
  startSim({"-link", link, "-unplug-after", "500ms"});
  auto run = tool({"baud", "-d", link, "-rates", "9600,115200", "-listen", "3s"});
  EXPECT_EQ(run->Wait(), 1) << run->Out() << run->Err();
  const std::string out = run->Out();
  EXPECT_NE(out.find("went away while listening at 9600"), std::string::npos) << out;
  // The hint about a silent receiver would mislead here, since the device is gone.
  EXPECT_EQ(out.find("silent"), std::string::npos) << out;
}
