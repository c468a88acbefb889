// send to many receivers at once, as built, against one simulator playing
// them all on pseudo-terminals.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/als/wire.h"
#include "internal/testsupport/child_posix.h"
#include "internal/testsupport/tempdir.h"
#include "internal/text/hex.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;

// The simulator is looked up in the folder of ORVTOOL_BIN, so both programs have to be built into
// the same place.
const fs::path kRxsim = fs::path(ORVTOOL_BIN).parent_path() / "orvello-rxsim";

// Runs the built program against simulated receivers, with the command file and the reports in one
// temporary folder per test. A test calls startSims, hands the devices it returns to send, and
// waits for that child to end before it reads the report.
class BatchEndToEnd : public ::testing::Test {
 protected:
  // Starts one simulator playing n receivers and returns their devices.
  std::vector<std::string> startSims(int n, std::vector<std::string> args) {
    // The program path and -count go in front, so the test's own options follow them on the
    // command line.
    args.insert(args.begin(), {kRxsim.string(), "-count", std::to_string(n)});
    sim_ = std::make_unique<Child>(args, dir_, "sim");
    EXPECT_TRUE(sim_->Started());
    std::vector<std::string> devices;
    static const std::regex device("device: (\\S+)");
    // The device lines appear while the simulator starts up, so its output is polled every 20 ms
    // for at most ten seconds. The pattern runs over the whole output each time, which is why the
    // list is assigned anew and not appended to.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      const std::string out = sim_->Out();
      devices.assign(std::sregex_token_iterator(out.begin(), out.end(), device, 1), std::sregex_token_iterator());
      if (static_cast<int>(devices.size()) == n) break;
      std::this_thread::sleep_for(20ms);
    }
    // An ASSERT cannot be used in a function that returns a value, so callers check the size of
    // the list themselves before they index it.
    EXPECT_EQ(static_cast<int>(devices.size()), n) << sim_->Out() << sim_->Err();
    return devices;
  }

  // Starts a send and returns while it is still running; the caller waits for it or signals it.
  // The command file goes last: devices A and B with "-i 0" give "send -d A -d B -i 0 base.cmd".
  std::unique_ptr<Child> send(const std::vector<std::string>& devices, std::vector<std::string> extra) {
    std::vector<std::string> args = {ORVTOOL_BIN, "send"};
    for (const std::string& d : devices) args.insert(args.end(), {"-d", d});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file());
    auto c = std::make_unique<Child>(args, dir_, "orvtool");
    EXPECT_TRUE(c->Started());
    return c;
  }

  // Three commands, on lines 2, 3 and 4.
  std::string file() {
    // The same bytes are written on every call, so a test may call this again just to learn the
    // path, as the check of the first output line does.
    const fs::path p = dir_ / "base.cmd";
    std::string body = "# base\n";
    for (std::uint8_t sub = 1; sub <= 3; ++sub) body += text::HexBytes(als::Encode(6, sub, {})) + "\n";
    std::ofstream(p) << body;
    return p.string();
  }

  // With exceptions turned off, a missing or broken report parses to a discarded value instead of
  // throwing a parse error.
  nlohmann::json report(const std::string& name) {
    std::ifstream in(dir_ / name);
    return nlohmann::json::parse(in, nullptr, false);
  }

  // The order of these members matters: dir_ is initialised from tmp_, and sim_, declared last, is
  // destroyed first, while the folder object still exists.
  testsupport::TempDir tmp_{"orvtool_batch_live"};
  const fs::path dir_ = tmp_.Path();
  std::unique_ptr<Child> sim_;
};

TEST_F(BatchEndToEnd, SixteenReceiversOneRefusingAndOneMissingPortFailOnlyTheirRows) {
  std::vector<std::string> devices = startSims(16, {"-nak", "2", "-faulty", "5"});
  ASSERT_EQ(devices.size(), 16u);
  const std::string missing = (dir_ / "ttyGONE").string();
  // Inserted at index 8, the missing port moves the later receivers up by one and leaves the
  // refusing one at index 4. The list now has 17 names.
  devices.insert(devices.begin() + 8, missing);
  auto run = send(devices, {"-i", "0", "-report", (dir_ / "r.json").string()});
  EXPECT_EQ(run->Wait(60s), 1) << run->Out() << run->Err();
  const std::string out = run->Out();
  EXPECT_NE(out.find("17 devices: 15 configured, 2 failed\n  " + devices[4] + ": line 3 NAK\n  " + missing +
                     ": failed to open serial port: "),
            std::string::npos)
      << out;
  // Whole lines, each named by its device.
  std::istringstream lines(out);
  std::string l;
  std::getline(lines, l);
  EXPECT_EQ(l, "sending " + file() + " to 17 devices at 230400 baud: 3 commands");
  // Devices are worked on side by side, so the order of the progress lines is not checked, only
  // that the text before the first ": " is one of the given names. The loop ends at the summary
  // line.
  for (int i = 0; std::getline(lines, l) && l.rfind("17 devices", 0) != 0; ++i) {
    const std::string dev = l.substr(0, l.find(": "));
    EXPECT_NE(std::find(devices.begin(), devices.end(), dev), devices.end()) << l;
  }

  const nlohmann::json r = report("r.json");
  ASSERT_EQ(r["devices"].size(), 17u) << out;
  EXPECT_EQ(r["sha256"].get<std::string>().size(), 64u);
  // Report rows follow the order of the -d options, whichever device finishes first, so row i
  // belongs to devices[i].
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(devices[i]);
    const auto& d = r["devices"][i];
    EXPECT_EQ(d["port"], devices[i]);
    EXPECT_EQ(d["ok"], i != 4 && i != 8);
  }
  EXPECT_EQ(r["devices"][4]["commands"][1]["answer"], "NAK");
  EXPECT_EQ(r["devices"][4]["commands"][1]["line"], 3);
  // A port that could not be opened has no command entries, not a row of unsent ones.
  EXPECT_TRUE(r["devices"][8]["commands"].empty());
}

TEST_F(BatchEndToEnd, CtrlCStopsEveryReceiverAndStillWritesTheReport) {
  const std::vector<std::string> devices = startSims(4, {"-silent", "2"});
  ASSERT_EQ(devices.size(), 4u);
  // The answer timeout is longer than the ten seconds allowed for the exit below, so a run that
  // ends in time was ended by the signal and not by the timeout.
  auto run = send(devices, {"-timeout", "20000", "-report", (dir_ / "r.csv").string()});
  for (const std::string& d : devices) ASSERT_TRUE(run->WaitFor(d + ": line 2 ")) << run->Out();
  std::this_thread::sleep_for(200ms);  // every second command is out, its answer awaited
  run->Signal(SIGINT);
  EXPECT_EQ(run->Wait(10s), 1);
  EXPECT_NE(run->Out().find("\ninterrupted\n4 devices: 0 configured, 4 failed\n"), std::string::npos) << run->Out();
  std::ifstream in(dir_ / "r.csv");
  std::vector<std::string> rows;
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  // One header and four devices, so row i belongs to devices[i - 1].
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].rfind(devices[i - 1] + ",,,false,3,interrupted,", 0), 0u) << rows[i];
  }
}

// Receivers that take every command but do not send what the rules ask for:
// configured, their expectations failed, and the report says which rule
// failed and what was measured, for one device as for several.
TEST_F(BatchEndToEnd, AFailedRuleIsNamedInTheRowTheSummaryAndTheReport) {
  // Two devices take the batch path with its summary and a CSV report; one device takes the
  // single-send output with a JSON report.
  const struct {
    int devices;
    const char* report;
  } cases[] = {{2, "r.csv"}, {1, "r.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    // The receivers send 1005 but not 1077, so of the two rules expected below one holds and one
    // fails.
    const std::vector<std::string> devices = startSims(c.devices, {"-rtcm", "1005", "-rate", "200ms"});
    ASSERT_EQ(static_cast<int>(devices.size()), c.devices);
    const fs::path path = dir_ / c.report;
    auto run = send(devices, {"-i", "0", "-watch", "1500ms", "-expect", "1077,1005", "-report", path.string()});
    // A failed expectation alone makes the exit status 1, even though every command was taken.
    EXPECT_EQ(run->Wait(30s), 1) << run->Out() << run->Err();
    const std::string out = run->Out();
    if (c.devices > 1) {
      std::string want = "2 devices: 2 configured, 0 failed; expectations: 0 held, 2 failed\n";
      for (const std::string& d : devices) want += "  " + d + ": 1077 failed: no frame\n";
      EXPECT_NE(out.find(want), std::string::npos) << out;
      std::ifstream in(path);
      std::vector<std::string> rows;
      for (std::string row; std::getline(in, row);) rows.push_back(row);
      ASSERT_EQ(rows.size(), 3u) << out;
      // The CSV lines end in CR LF and getline removes only the LF, so the CR is still there to
      // compare.
      EXPECT_EQ(rows[0], "port,serial,usb,ok,failed_line,answer,started,ended,configured,expectations,verdicts\r");
      // The row has ok false next to configured true, with failed line and answer empty, because
      // no command failed. Times and the frame count vary from run to run, so the pattern leaves
      // them open.
      static const std::regex row(",,,false,,,[^,]+,[^,]+,true,failed,1077 FAIL: no frame; 1005 ok: \\d+ frames\r$");
      for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].rfind(devices[i - 1] + ",", 0), 0u) << rows[i];
        EXPECT_TRUE(std::regex_search(rows[i], row)) << rows[i];
      }
    } else {
      EXPECT_NE(out.find("\n1077  FAIL  no frame\n1005  ok    "), std::string::npos) << out;
      // Not const: a field that is missing reads as null.
      nlohmann::json r = report(c.report);
      ASSERT_EQ(r["devices"].size(), 1u) << out;
      auto& d = r["devices"][0];
      EXPECT_EQ(r["expect"], nlohmann::json::parse(R"(["1077","1005"])"));
      EXPECT_EQ(d["ok"], false);
      EXPECT_EQ(d["configured"], true);
      EXPECT_EQ(d["expectations"], "failed");
      ASSERT_EQ(d["verdicts"].size(), 2u);
      EXPECT_EQ(d["verdicts"][0], nlohmann::json::parse(R"({"rule":"1077","ok":false,"measured":"no frame"})"));
      EXPECT_EQ(d["verdicts"][1]["ok"], true);
    }
    // Ends this simulator before the next case starts one. Without it, the assignment in startSims
    // would start the new child first and only then destroy the old.
    sim_.reset();
  }
}

// A port named by a symlink, by "//" in its path and by itself is one
// receiver, configured once; the names left out are told of.
TEST_F(BatchEndToEnd, OnePortUnderThreeNamesIsConfiguredOnce) {
  const std::vector<std::string> devices = startSims(1, {});
  ASSERT_EQ(devices.size(), 1u);
  const std::string& dev = devices[0];
  const fs::path link = dir_ / "by-id-receiver";
  fs::create_symlink(dev, link);
  // One more slash in front gives a different spelling of the same path, for example "//dev/pts/3"
  // for "/dev/pts/3".
  const std::string doubled = "/" + dev;
  // Runs once with the default number of jobs and once with a single job; names have to be merged
  // the same way in both.
  for (const std::vector<std::string>& jobs : {std::vector<std::string>{}, {"-jobs", "1"}}) {
    SCOPED_TRACE(jobs.size());
    std::vector<std::string> extra = {"-i", "0", "-report", (dir_ / "r.json").string()};
    extra.insert(extra.end(), jobs.begin(), jobs.end());
    // The link is given first, so it is the name that is kept: the messages refer to it and the
    // report lists it as the port.
    auto run = send({link.string(), doubled, dev}, extra);
    EXPECT_EQ(run->Wait(30s), 0) << run->Out() << run->Err();
    const std::string err = run->Err();
    EXPECT_NE(err.find("-d " + doubled + ": " + doubled + " is " + link.string() +
                       ", already selected: configured once\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("-d " + dev + ": " + dev + " is " + link.string() + ", already selected"), std::string::npos)
        << err;
    const nlohmann::json r = report("r.json");
    ASSERT_EQ(r["devices"].size(), 1u) << run->Out();
    EXPECT_EQ(r["devices"][0]["port"], link.string());
    // Three entries, not nine: the commands went to the receiver once.
    EXPECT_EQ(r["devices"][0]["commands"].size(), 3u);
  }
}

}  // namespace
