// A send to several devices stopped by a real Ctrl+C.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "cmd/orvtool/batch_testhelp.h"

namespace orvtool {
namespace {

// With one job the devices take turns, so the state of each at the signal is known: the first is
// finished, the second waits for an answer, the third has not begun.
TEST(SendBatch, CtrlCStopsEveryDeviceAndStillWritesTheReport) {
  batchtest::Bench bench;
  bench.nakAt = {{"/dev/fakeA", 0}, {"/dev/fakeB", 0}, {"/dev/fakeC", 0}};
  bench.onCommand = [](const std::string& dev, int n) {
    if (dev != "/dev/fakeB" || n != 2) return true;
    std::raise(SIGINT);
    // Withholding the answer leaves the second command pending, so the interrupt is what ends it.
    return false;
  };
  const batchtest::Ran r = batchtest::runBatch(bench, {"/dev/fakeA", "/dev/fakeB", "/dev/fakeC"}, 1, [](Env& env) {
    // The bench sets no signal source. Without this one the raised SIGINT would not reach the send
    // as a stop.
    env.capture = [] { return stop::Source::WithSignals(); };
  });
  EXPECT_EQ(r.status, kExitProblems);
  EXPECT_NE(r.out.find("\ninterrupted\n3 devices: 1 configured, 2 failed\n"), std::string::npos) << r.out;
  const auto& devs = r.report["devices"];
  ASSERT_EQ(devs.size(), 3u) << r.out;
  EXPECT_EQ(devs[0]["ok"], true);
  EXPECT_EQ(devs[1]["ok"], false);
  EXPECT_EQ(devs[1]["commands"][1]["answer"], "interrupted");
  EXPECT_EQ(devs[2]["error"], "not started: interrupted");
  EXPECT_EQ(bench.ports.count("/dev/fakeC"), 0u);  // never opened
  for (const auto& [dev, port] : bench.ports) EXPECT_TRUE(port->Closed()) << dev;
}

}  // namespace
}  // namespace orvtool
