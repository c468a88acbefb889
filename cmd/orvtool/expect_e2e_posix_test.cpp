// send -watch -expect and monitor -expect as built, against the receiver
// simulator: configure, then prove what the receiver sends.
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/als/wire.h"
#include "internal/testsupport/child_posix.h"
#include "internal/testsupport/tempdir.h"
#include "internal/text/hex.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Child;

// The simulator is looked up beside the orvtool binary, so the two must be built into the same
// folder.
const fs::path kRxsim = fs::path(ORVTOOL_BIN).parent_path() / "orvello-rxsim";

TEST(ExpectEndToEnd, SendWatchHoldsForWhatTheReceiverSendsAndNamesTheRuleItMisses) {
  testsupport::TempDir tmp("orvtool_expect");
  const fs::path dir = tmp.Path();
  // One simulator serves every run below. Its station id 7 is what lets station=7 hold and
  // station=8 miss.
  Child sim({kRxsim.string(), "-station", "-station-id", "7", "-rate", "500ms"}, dir, "sim");
  ASSERT_TRUE(sim.Started());
  const std::string dev = testsupport::SimulatorDevice(sim);
  ASSERT_NE(dev, "") << sim.Out() << sim.Err();
  const fs::path file = dir / "test.cmd";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the send child opens it.
  std::ofstream(file) << text::HexBytes(als::Encode(6, 1, {})) << "\n";

  // Status 1 needs only one missed rule: the second case meets 1005@1s and misses the other three.
  // The blanks are part of the check, since the rule column is as wide as the longest rule plus
  // two: 11 characters for station=7, 12 for Galileo>=9.
  const struct {
    const char* rules;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"1005@1s,1074@1s,station=7,1033,sats>=8,cn0>=35",
       0,
       {"1005@1s    ok    ", "1074@1s    ok    ", "station=7  ok    ", "1033       ok    ",
        "sats>=8    ok    fewest per epoch: GPS 8, GLONASS 8, Galileo 8, BeiDou 8 over ", "cn0>=35    ok    median "}},
      {"1005@1s,1230,station=8,Galileo>=9",
       1,
       {"1005@1s     ok    ", "1230        FAIL  no frame\n", "station=8   FAIL  ",
        "Galileo>=9  FAIL  fewest per epoch 8 (below 9 in "}},
  };
  for (const auto& c : cases) {
    Child run({ORVTOOL_BIN, "send", "-d", dev, "-watch", "3s", "-expect", c.rules, file.string()}, dir, "send");
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(), c.status) << c.rules << "\n" << run.Out() << run.Err();
    const std::string out = run.Out();
    // The command is acknowledged in both cases, so the status 1 of the second comes from its
    // rules and not from the sending.
    EXPECT_NE(out.find("1 command: 1 ACK, 0 NAK, 0 unanswered\n"), std::string::npos) << out;
    for (const std::string& l : c.lines) EXPECT_NE(out.find(l), std::string::npos) << l << "\n---\n" << out;
  }

  // The monitor judges its whole run, into its JSON summary too.
  Child mon({ORVTOOL_BIN, "monitor", "-d", dev, "-for", "2s", "-json", "-expect", "1005@1s,1230"}, dir, "monitor");
  ASSERT_TRUE(mon.Started());
  EXPECT_EQ(mon.Wait(), 1) << mon.Out() << mon.Err();
  const nlohmann::json got = nlohmann::json::parse(mon.Out(), nullptr, false)["expectations"];
  // got is const, and indexing a const JSON array past its end is undefined, so its size is
  // asserted before its elements are read.
  ASSERT_EQ(got.size(), 2u) << mon.Out();
  EXPECT_EQ(got[0]["rule"], "1005@1s");
  EXPECT_EQ(got[0]["ok"], true) << got[0]["measured"];
  EXPECT_EQ(got[1]["ok"], false);
  EXPECT_EQ(got[1]["measured"], "no frame");
}

}  // namespace
