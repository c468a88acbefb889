/*
 * Runs the monitor, scan and ports commands in process on text that holds invalid UTF-8 and checks
 * the JSON they print. A runner for each command prepares its input (a fake port, a file in a
 * temporary directory or a made-up port list) and returns what the command wrote to its output
 * stream. The test walks a table that pairs each runner with JSON pointers and expected prefixes,
 * so one loop applies the same checks to the fields of the three commands.
 */
#include "internal/report/jsonout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/io_testhelp.h"
#include "cmd/orvtool/live_testhelp.h"
#include "cmd/orvtool/monitor.h"
#include "internal/testsupport/ports.h"

namespace orvtool {
namespace {

using namespace std::chrono_literals;
using testing::Ran;

// Bytes that are not UTF-8, as a receiver, a driver or a file name may hold.
const std::string kBad = "\xff\xfe";
// U+FFFD, the Unicode replacement character, encoded in UTF-8.
const std::string kReplaced = "\xef\xbf\xbd";

// Must stay below kBad, because globals in one source file are initialised from top to bottom.
const livetest::Bytes kDescriptors = livetest::descriptorFrame(3, "ANT" + kBad, "AS" + kBad, "RX" + kBad, "FW" + kBad,
                                                               "RS" + kBad);

// The two arrays run in parallel: entry i names a JSON field and the prefix kDescriptors gives its
// text. A value printed under another field's name therefore fails the prefix check.
const char* const kEquipment[] = {"antenna", "antenna_serial", "receiver_type", "firmware", "receiver_serial"};
const char* const kEquipmentPrefix[] = {"ANT", "AS", "RX", "FW", "RS"};

// The frame is injected before the run starts, so 100 ms is enough to read it and also ends the
// run.
std::string runMonitorJson() {
  auto port = std::make_shared<testsupport::FakePort>();
  port->Inject(kDescriptors);
  std::ostringstream out, err;
  Env env{.out = out, .err = err, .capture = nullptr};
  env.open = [port](const serialx::Options&) { return std::make_pair(testsupport::Borrow(port), errs::Error()); };
  MonitorConfig cfg;
  cfg.port.device = "/dev/tty" + kBad;
  cfg.json = true;
  cfg.duration = 100ms;
  RunMonitor(cfg, env, Display::kLines);
  return out.str();
}

std::string runScanJson(const testing::TempDir& dir) {
  const std::string file = dir.Join("descriptors.rtcm");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the scan opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(kDescriptors.data()), static_cast<std::streamsize>(kDescriptors.size()));
  return testing::Run(CmdScan, {"-json", file}).out;
}

std::string runPortsJson() {
  serialports::Port p;
  p.device = "/dev/ttyUSB" + kBad;
  p.byId = "/dev/serial/by-id/usb-" + kBad;
  p.kind = serialports::Kind::kUSB;
  p.usb = serialports::USBIds{0x0403, 0x6001};
  p.manufacturer = "MF" + kBad;
  p.product = "PR" + kBad;
  p.description = "DS" + kBad;
  p.serial = "SN" + kBad;
  p.interface = "IF" + kBad;
  p.driver = "DR" + kBad;
  p.access = serialports::Access::kOk;
  std::ostringstream out, err;
  // The lambda refers to the local p, which is fine because CmdPorts runs before this function
  // returns.
  const Env env{.out = out, .err = err, .list = [&] {
                  return std::make_pair(std::vector<serialports::Port>{p}, errs::Error());
                }};
  CmdPorts({"-json"}, env);
  return out.str();
}

// A 1033 descriptor or a device path that was not UTF-8 aborted the monitor's
// dump (SIGABRT, nothing printed): every -json takes such text in every field
// that comes from outside.
TEST(JsonOutput, EveryCommandPrintsTextThatIsNotUtf8WithReplacementCharacters) {
  testing::TempDir dir("orvtool_json");
  struct Case {
    const char* command;
    std::function<std::string()> run;
    std::vector<std::pair<std::string, std::string>> fields;  // JSON pointer, what the text starts with
  };
  std::vector<std::pair<std::string, std::string>> monitorFields = {{"/device", "/dev/tty"}};
  // File names that are not UTF-8 exist on POSIX only: jsonout_posix_test.cpp.
  std::vector<std::pair<std::string, std::string>> scanFields;
  for (std::size_t i = 0; i < std::size(kEquipment); ++i) {
    monitorFields.push_back({std::string("/station/equipment/0/") + kEquipment[i], kEquipmentPrefix[i]});
    scanFields.push_back({std::string("/files/0/equipment/0/") + kEquipment[i], kEquipmentPrefix[i]});
  }
  const Case cases[] = {
      {"monitor", runMonitorJson, monitorFields},
      {"scan", [&dir] { return runScanJson(dir); }, scanFields},
      {"ports",
       runPortsJson,
       {{"/ports/0/port", "/dev/ttyUSB"},
        {"/ports/0/by_id", "/dev/serial/by-id/usb-"},
        {"/ports/0/manufacturer", "MF"},
        {"/ports/0/product", "PR"},
        {"/ports/0/description", "DS"},
        {"/ports/0/serial", "SN"},
        {"/ports/0/interface", "IF"},
        {"/ports/0/driver", "DR"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = c.run();
    // With exceptions switched off, broken JSON gives a discarded value, and the next check can
    // print the raw output.
    const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << out;
    for (const auto& [pointer, prefix] : c.fields) {
      SCOPED_TRACE(pointer);
      const nlohmann::json::json_pointer ptr(pointer);
      ASSERT_TRUE(j.contains(ptr)) << out;
      const std::string got = j[ptr].get<std::string>();
      // Finding the prefix at position 0 means the text before the bad bytes came through
      // unchanged.
      EXPECT_EQ(got.rfind(prefix, 0), 0u) << got;
      EXPECT_NE(got.find(kReplaced), std::string::npos) << got;
      EXPECT_EQ(got.find(kBad), std::string::npos) << got;
    }
  }
}

}  // namespace
}  // namespace orvtool
