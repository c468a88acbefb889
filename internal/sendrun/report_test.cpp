/*
 * Checks the report's two formats, the choice between them and the write to disk against one
 * made-up batch. sample() builds three devices that between them cover an acknowledged command, a
 * refusal followed by an unsent command, and a port that did not open. The tests compare exact
 * text or parsed JSON, so a change to a column, a key or the time format shows up here.
 */
#include "internal/sendrun/report.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/sendrun/batch.h"
#include "internal/testsupport/tempdir.h"

namespace sendrun {
namespace {

using namespace std::chrono_literals;

// The record of a batch, as a report gives it.
SendReport sample() {
  // The day count alone gives midnight; the odd 1234 ms make it 00:00:01.234, so the expected
  // texts also prove that milliseconds survive.
  const WallTime t0 = WallTime{} + std::chrono::hours(24 * 20440) + 1234ms;  // 2025-12-18
  SendReport r{"conf/base.cmd", std::string(64, 'a'), t0, t0 + 2s, {}};
  DeviceRecord good{"/dev/ttyUSB0", "FT12AB", "0403:6001", t0, t0 + 1500ms, true, "", {}};
  good.commands.push_back(ReportCommand{2, 6, 1, Answer::kAck, t0 + 12ms, 12});
  // The serial starts like a formula but has no comma or quote, so it tests the apostrophe apart
  // from the quoting.
  DeviceRecord bad{"/dev/ttyUSB1", "=cmd|' /C calc'!A0", "", t0, t0 + 2s, false, "", {}};
  bad.commands.push_back(ReportCommand{2, 6, 1, Answer::kNak, t0 + 5ms, 5});
  bad.commands.push_back(ReportCommand{3, 6, 2, Answer::kNotSent, std::nullopt, 0});
  // The port holds both a comma and quotes, and there are no commands, so the error has to fill
  // the CSV's answer cell.
  DeviceRecord gone{"COM7, \"left\"", "", "", t0, t0, false, "failed to open serial port: gone", {}};
  r.devices = {good, bad, gone};
  return r;
}

TEST(SendReport, JsonHoldsTheFileItsDigestAndEveryDevicesCommands) {
  const nlohmann::json j = nlohmann::json::parse(ReportJson(sample()));
  EXPECT_EQ(j["file"], "conf/base.cmd");
  EXPECT_EQ(j["sha256"], std::string(64, 'a'));
  EXPECT_EQ(j["started"], "2025-12-18T00:00:01.234Z");
  EXPECT_EQ(j["ended"], "2025-12-18T00:00:03.234Z");
  ASSERT_EQ(j["devices"].size(), 3u);
  EXPECT_EQ(j["devices"][0]["usb"], "0403:6001");
  // Compares the whole object, so an extra key fails as well as a wrong value. Both sides are
  // parsed into sorted objects, which leaves the order of keys untested.
  EXPECT_EQ(j["devices"][0]["commands"][0],
            nlohmann::json::parse(
                R"({"line":2,"group":"06","sub":"01","answer":"ACK","at":"2025-12-18T00:00:01.246Z","ms":12})"));
  EXPECT_FALSE(j["devices"][1]["commands"][1].contains("at"));
  EXPECT_EQ(j["devices"][2]["error"], "failed to open serial port: gone");
  EXPECT_FALSE(j["devices"][0].contains("error"));
}

TEST(SendReport, CsvQuotesLikeRfc4180AndKeepsFormulasAsText) {
  EXPECT_EQ(ReportCsv(sample()),
            "port,serial,usb,ok,failed_line,answer,started,ended\r\n"
            "/dev/ttyUSB0,FT12AB,0403:6001,true,,,2025-12-18T00:00:01.234Z,2025-12-18T00:00:02.734Z\r\n"
            "/dev/ttyUSB1,'=cmd|' /C calc'!A0,,false,2,NAK,2025-12-18T00:00:01.234Z,2025-12-18T00:00:03.234Z\r\n"
            "\"COM7, \"\"left\"\"\",,,false,,failed to open serial port: gone,2025-12-18T00:00:01.234Z,"
            "2025-12-18T00:00:01.234Z\r\n");
}

TEST(SendReport, AJudgedRunCarriesEachDevicesVerdictsAfterTheColumnsItAlwaysHad) {
  SendReport r = sample();
  // The rules belong to the run while only the first device is judged, so the other two show what
  // an unjudged device gets.
  r.rules = {"1077@1s", "1005"};
  r.devices[0].configured = true;
  r.devices[0].judged = true;
  r.devices[0].ok = false;
  r.devices[0].verdicts = {{"1077@1s", false, "no frame"}, {"1005", true, "3 frames"}};
  EXPECT_EQ(DeviceVerdict(r.devices[0]), "1077@1s failed: no frame");  // the row and the summary
  const nlohmann::json j = nlohmann::json::parse(ReportJson(r));
  EXPECT_EQ(j["expect"], nlohmann::json::parse(R"(["1077@1s","1005"])"));
  EXPECT_EQ(j["devices"][0]["configured"], true);
  EXPECT_EQ(j["devices"][0]["expectations"], "failed");
  EXPECT_EQ(j["devices"][0]["verdicts"],
            nlohmann::json::parse(R"([{"rule":"1077@1s","ok":false,"measured":"no frame"},)"
                                  R"({"rule":"1005","ok":true,"measured":"3 frames"}])"));
  EXPECT_EQ(j["devices"][1]["expectations"], "not judged");
  EXPECT_FALSE(nlohmann::json::parse(ReportJson(sample()))["devices"][0].contains("verdicts"));

  const std::string csv = ReportCsv(r);
  EXPECT_EQ(csv.substr(0, csv.find('\n') + 1),
            "port,serial,usb,ok,failed_line,answer,started,ended,configured,expectations,verdicts\r\n");
  // ok is false while failed_line and answer stay empty: every command was acknowledged, and only
  // a rule failed.
  EXPECT_NE(csv.find("\r\n/dev/ttyUSB0,FT12AB,0403:6001,false,,,2025-12-18T00:00:01.234Z,2025-12-18T00:00:02.734Z,"
                     "true,failed,1077@1s FAIL: no frame; 1005 ok: 3 frames\r\n"),
            std::string::npos)
      << csv;
  // The row ends in a comma because the verdicts cell is there but empty; the number of columns
  // stays the same in each row.
  EXPECT_NE(csv.find(",false,2,NAK,2025-12-18T00:00:01.234Z,2025-12-18T00:00:03.234Z,false,not judged,\r\n"),
            std::string::npos)
      << csv;
}

TEST(SendReport, TheFormatFollowsTheExtension) {
  EXPECT_EQ(ReportFormatOf("out/r.json"), ReportFormat::kJson);
  EXPECT_EQ(ReportFormatOf("R.CSV"), ReportFormat::kCsv);
  EXPECT_EQ(ReportFormatOf("r.txt"), std::nullopt);
  // Without its dot the name is shorter than ".json" and cannot match.
  EXPECT_EQ(ReportFormatOf("json"), std::nullopt);
}

TEST(SendReport, IsWrittenWholeAndLeavesNoTemporaryFile) {
  testsupport::TempDir dir("orvtool_report");
  const std::string path = dir.Write("r.json", "old");
  ASSERT_FALSE(WriteReport(path, sample()));
  std::ifstream in(path);
  // The old content is not JSON, so parsing proves that it was replaced.
  EXPECT_EQ(nlohmann::json::parse(in)["devices"].size(), 3u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"r.json"});
  // A folder in the report's place is refused and stays.
  std::filesystem::create_directory(dir.Join("d.csv"));
  EXPECT_TRUE(WriteReport(dir.Join("d.csv"), sample()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Join("d.csv")));
}

}  // namespace
}  // namespace sendrun
