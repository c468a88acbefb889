// Sends to several devices through the command: what the operator sees, the
// report it writes, the bounds of -jobs.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/orvtool/batch_testhelp.h"
#include "cmd/orvtool/send.h"
#include "internal/testsupport/ports.h"
#include "internal/testsupport/tempdir.h"

namespace orvtool {
namespace {

using namespace std::chrono_literals;
using batchtest::Bench;
using batchtest::kPlan;
using batchtest::Ran;
using batchtest::runBatch;

// Covers one batch with four outcomes: success, a refusal, a port that cannot be opened, and a
// name given twice.
TEST(SendBatch, ARefusalAndAPortThatCannotBeOpenedFailOnlyTheirOwnRows) {
  Bench bench;
  // A value of 0 means the receiver never refuses. /dev/fakeC is left out on purpose, since the
  // bench fails to open a name it does not know.
  bench.nakAt = {{"/dev/fakeA", 0}, {"/dev/fakeB", 2}, {"/dev/fakeD", 0}};
  const Ran r = runBatch(bench, {"/dev/fakeA", "/dev/fakeB", "/dev/fakeC", "/dev/fakeD", "/dev/fakeA"});
  EXPECT_EQ(r.status, kExitProblems);
  // The same port named twice is worked on once.
  EXPECT_EQ(bench.writes["/dev/fakeA"], 3);
  // The refusal comes at the second command, so the third is never written.
  EXPECT_EQ(bench.writes["/dev/fakeB"], 2);  // stopped at the refusal
  EXPECT_EQ(bench.writes["/dev/fakeD"], 3);

  // A pipe gets whole lines, each named by its device.
  std::istringstream lines(r.out);
  std::string l;
  std::getline(lines, l);
  EXPECT_EQ(l, "sending " + r.report["file"].get<std::string>() + " to 4 devices at 230400 baud: 3 commands");
  bool sawNak = false;
  std::vector<std::string> tail;
  while (std::getline(lines, l)) {
    // Progress lines start with the device name in the first column, while the summary's device
    // lines are indented by two spaces. That sends the whole summary to tail.
    if (l.rfind("/dev/fake", 0) == 0) {
      // "/dev/fakeA" is ten characters long, so the separator stands at index 10.
      EXPECT_EQ(l.substr(10, 2), ": ") << l;
      sawNak = sawNak || (l.rfind("/dev/fakeB: line 3 ", 0) == 0 && l.find("NAK") != std::string::npos);
    } else {
      tail.push_back(l);
    }
  }
  EXPECT_TRUE(sawNak) << r.out;
  // The summary lists only the failed devices, in the order they were given.
  EXPECT_EQ(tail, (std::vector<std::string>{"4 devices: 2 configured, 2 failed", "  /dev/fakeB: line 3 NAK",
                                            "  /dev/fakeC: failed to open serial port: no such file or directory"}))
      << r.out;

  const auto& devs = r.report["devices"];
  ASSERT_EQ(devs.size(), 4u) << r.report.dump(2);
  // A command after a refusal is still listed, as "not sent", while a port that never opened lists
  // no commands.
  const struct {
    const char* port;
    bool ok;
    std::vector<std::string> answers;
  } want[] = {
      {"/dev/fakeA", true, {"ACK", "ACK", "ACK"}},
      {"/dev/fakeB", false, {"ACK", "NAK", "not sent"}},
      {"/dev/fakeC", false, {}},
      {"/dev/fakeD", true, {"ACK", "ACK", "ACK"}},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].port);
    EXPECT_EQ(devs[i]["port"], want[i].port);
    EXPECT_EQ(devs[i]["ok"], want[i].ok);
    std::vector<std::string> answers;
    for (const auto& c : devs[i]["commands"]) answers.push_back(c["answer"]);
    EXPECT_EQ(answers, want[i].answers);
  }
  EXPECT_EQ(devs[1]["commands"][1]["line"], 3);
  EXPECT_EQ(devs[1]["commands"][1]["group"], "06");
  EXPECT_EQ(devs[1]["commands"][1]["sub"], "02");
  EXPECT_EQ(devs[2]["error"], "failed to open serial port: no such file or directory");
}

TEST(SendBatch, ATerminalGetsOneRowPerDeviceRedrawnInPlaceEndingWithItsVerdict) {
  Bench bench;
  bench.nakAt = {{"/dev/fakeA", 0}, {"/dev/fakeB", 2}};
  // The bench reports plain lines by default; these two hooks make the run believe it writes to a
  // terminal of 80 by 24.
  const Ran r = runBatch(bench, {"/dev/fakeA", "/dev/fakeB", "/dev/fakeC"}, 0, [](Env& env) {
    env.display = [] { return Display::kScreen; };
    env.windowSize = [] { return TerminalSize{80, 24}; };
  });
  EXPECT_EQ(r.status, kExitProblems);
  // Each row ends with the escape that clears the rest of the line, so a short verdict leaves
  // nothing of a longer text drawn before it. The escape ahead of the summary clears everything
  // below the rows.
  EXPECT_NE(r.out.find("/dev/fakeA  -  done: ok\x1b[K\n"
                       "/dev/fakeB  -  FAILED: line 3 NAK\x1b[K\n"
                       "/dev/fakeC  -  FAILED: failed to open serial port: no such file or directory\x1b[K\n"
                       "\x1b[J3 devices: 1 configured, 2 failed\n"),
            std::string::npos)
      << r.out;
  // Event lines have a colon right after the name and table rows have spaces, so this search tells
  // the two apart.
  EXPECT_EQ(r.out.find("/dev/fakeA: "), std::string::npos) << "no event lines on a terminal";
}

// A report that cannot be written is found before any receiver is touched.
TEST(SendBatch, AReportThatCannotBeWrittenStopsTheRunBeforeAnythingIsSent) {
  testsupport::TempDir dir("orvtool_batch");
  // A plain file stands where one case needs a folder, and a folder named d.json stands where
  // another needs the report file.
  dir.Write("file", "");
  std::filesystem::create_directory(dir.Join("d.json"));
  // The message names the folder that takes no file, or the folder in the
  // report's place.
  const struct {
    std::string report, names;
  } cases[] = {
      {dir.Join("missing/r.csv"), dir.Join("missing")},
      {dir.Join("file/r.csv"), dir.Join("file")},
      {dir.Join("d.json"), dir.Join("d.json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    // One device and several take different output paths, so each bad report path is tried with
    // both.
    for (const std::vector<std::string>& devices :
         {std::vector<std::string>{"/dev/fakeA"}, std::vector<std::string>{"/dev/fakeA", "/dev/fakeB"}}) {
      // A new bench for each round, so that an empty list of ports shows that this round opened
      // none.
      Bench bench;
      bench.nakAt = {{"/dev/fakeA", 0}, {"/dev/fakeB", 0}};
      SendConfig cfg;
      cfg.devices = devices;
      cfg.port.device = devices.front();
      cfg.file = dir.Write("base.cmd", kPlan);
      cfg.report = c.report;
      std::ostringstream out, err;
      Env env = bench.Make(out, err);
      EXPECT_EQ(RunSend(cfg, env), kExitProblems);
      EXPECT_EQ(out.str().rfind("write report: ", 0), 0u) << out.str();
      EXPECT_NE(out.str().find(c.names), std::string::npos) << out.str();
      EXPECT_NE(out.str().find(": nothing sent\n"), std::string::npos) << out.str();
      EXPECT_TRUE(bench.ports.empty()) << "no port opened";
    }
  }
  std::vector<std::string> names;
  // Lists the folder after all the rounds: a trial file left behind by the check of the report
  // path would show up here.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"base.cmd", "d.json", "file"})) << "no temporary file left";
}

TEST(SendBatch, JobsBoundsHowManyDevicesAreWorkedOnAtOnce) {
  for (std::int64_t jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    Bench bench;
    bench.nakAt = {{"/dev/fake1", 0}, {"/dev/fake2", 0}, {"/dev/fake3", 0}, {"/dev/fake4", 0}};
    const Ran r = runBatch(bench, {"/dev/fake1", "/dev/fake2", "/dev/fake3", "/dev/fake4"}, jobs);
    EXPECT_EQ(r.status, kExitOK) << r.out;
    // A device counts as busy from its first write until its third command or its refusal. The
    // check is an upper bound because timing may keep two devices from ever overlapping.
    EXPECT_LE(bench.mostBusy, static_cast<std::size_t>(jobs));
    for (const auto& [dev, n] : bench.writes) EXPECT_EQ(n, 3) << dev;
    if (jobs == 1) {
      // One after another, in the order given.
      const auto& devs = r.report["devices"];
      for (std::size_t i = 1; i < devs.size(); ++i) {
        // The times are UTC text of fixed width, so comparing them as strings compares them in
        // time. Equal values are allowed, since they go down to milliseconds only.
        EXPECT_LE(devs[i - 1]["ended"].get<std::string>(), devs[i]["started"].get<std::string>());
      }
    }
  }
}

// Here cfg.devices stays empty and only port.device is set, so the run takes the single-device
// path.
TEST(SendBatch, OneDeviceKeepsTheSingleSendOutputAndCanWriteAReport) {
  Bench bench;
  bench.nakAt = {{"/dev/fakeA", 0}};
  testsupport::TempDir dir("orvtool_batch");
  SendConfig cfg;
  cfg.port.device = "/dev/fakeA";
  cfg.file = dir.Write("base.cmd", kPlan);
  cfg.settings.interval = std::chrono::milliseconds(0);
  cfg.report = dir.Join("r.csv");
  std::ostringstream out, err;
  Env env = bench.Make(out, err);
  // The fixed clock makes the report predictable: 20440 days after 1970-01-01 is 2025-12-18, plus
  // 1.234 seconds. Start and end are therefore equal.
  env.wallNow = [] { return sendrun::WallTime{} + std::chrono::hours(24 * 20440) + 1234ms; };
  ASSERT_EQ(RunSend(cfg, env), kExitOK) << out.str();
  EXPECT_EQ(out.str().substr(0, out.str().find('\n')),
            "sending " + cfg.file + " to /dev/fakeA at 230400 baud: 3 commands");
  // The comment line of the plan is printed as a heading above the commands that follow it.
  EXPECT_NE(out.str().find("\nthree commands\nline 2   06 01  8 bytes  ACK  "), std::string::npos) << out.str();
  // Opened in binary so that the CR LF line ends reach the comparison unchanged.
  std::ifstream in(cfg.report, std::ios::binary);
  std::stringstream csv;
  csv << in.rdbuf();
  EXPECT_EQ(csv.str(),
            "port,serial,usb,ok,failed_line,answer,started,ended\r\n"
            "/dev/fakeA,,,true,,,2025-12-18T00:00:01.234Z,2025-12-18T00:00:01.234Z\r\n");
}

}  // namespace
}  // namespace orvtool
