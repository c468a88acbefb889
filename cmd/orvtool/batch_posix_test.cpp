// Sends to several devices that need the process or POSIX files: a real
// Ctrl+C, a file size limit that makes a report's write fail, and symlinks.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cmd/orvtool/batch.h"
#include "cmd/orvtool/batch_testhelp.h"
#include "cmd/orvtool/send_report.h"
#include "internal/testsupport/tempdir.h"

namespace orvtool {
namespace {

TEST(SendBatch, CtrlCStopsEveryDeviceAndStillWritesTheReport) {
  batchtest::Bench bench;
  bench.nakAt = {{"/dev/fakeA", 0}, {"/dev/fakeB", 0}, {"/dev/fakeC", 0}};
  bench.onCommand = [](const std::string& dev, int n) {
    if (dev != "/dev/fakeB" || n != 2) return true;
    std::raise(SIGINT);
    return false;
  };
  const batchtest::Ran r = batchtest::runBatch(bench, {"/dev/fakeA", "/dev/fakeB", "/dev/fakeC"}, 1, [](Env& env) {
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

// A by-id name is a symlink to the port a selector finds.
TEST(SendBatch, ASelectorAndALinkReachingOnePortSelectItOnceAndSaySo) {
  testsupport::TempDir dir("orvtool_select");
  const std::string tty = dir.Write("ttyUSB0", "");
  std::filesystem::create_symlink(tty, dir.Join("usb-FTDI_FT12AB-if00-port0"));
  std::ostringstream out, err;
  Env env{.out = out, .err = err, .capture = nullptr};
  env.list = [&tty] {
    serialports::Port a;
    a.device = tty;
    a.serial = "FT12AB";
    return std::make_pair(std::vector<serialports::Port>{a}, errs::Error());
  };
  std::vector<std::string> dropped;
  auto [chosen, selErr] = SelectPorts({"serial:FT12AB", dir.Join("usb-FTDI_FT12AB-if00-port0"), "tcp://127.0.0.1:1"},
                                      env, &dropped);
  ASSERT_FALSE(selErr) << selErr.Message();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].device, tty);
  EXPECT_EQ(chosen[0].serial, "FT12AB");
  EXPECT_EQ(chosen[1].device, "tcp://127.0.0.1:1");  // a remote name is no path
  EXPECT_EQ(dropped, std::vector<std::string>{"-d " + dir.Join("usb-FTDI_FT12AB-if00-port0") + ": " +
                                              dir.Join("usb-FTDI_FT12AB-if00-port0") + " is " + tty +
                                              ", already selected: configured once"});
}

// A write cut short by a full disk, played by a file size limit.
TEST(SendReport, AFailedWriteLeavesTheOldReportAndNoTemporaryFile) {
  testsupport::TempDir dir("orvtool_report");
  const std::string path = dir.Write("r.json", "{\"old\": true}\n");
  SendReport big{"base.cmd", std::string(64, 'a'), {}, {}, {}};
  big.devices.resize(200, DeviceRecord{"/dev/ttyUSB0", "FT12AB", "0403:6001", {}, {}, true, "", {}});
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved);
  rlimit was{};
  ::getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  small.rlim_cur = 1000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const errs::Error err = WriteReport(path, big);
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::sigaction(SIGXFSZ, &saved, nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("write report: write "), std::string::npos) << err.Message();
  std::ifstream in(path);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), "{\"old\": true}\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"r.json"});
}

}  // namespace
}  // namespace orvtool
