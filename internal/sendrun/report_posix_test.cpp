// A report's write cut short, played by a file size limit.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/sendrun/report.h"
#include "internal/testsupport/tempdir.h"

namespace sendrun {
namespace {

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
}  // namespace sendrun
