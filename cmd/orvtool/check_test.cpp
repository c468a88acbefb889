#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/check.h"
#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/files.h"
#include "cmd/orvtool/io_testhelp.h"

namespace orvtool {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::slurp;
using testing::TempDir;

const std::string kSource = ORVELLO_SOURCE_DIR;

std::vector<std::string> messages(const std::string& content) {
  std::vector<std::string> out;
  for (const Diagnostic& d : CheckContent("f.cmd", content).diagnostics) out.push_back(Location(d) + ": " + d.message);
  return out;
}

TEST(Check, EachFaultIsReportedAtItsByte) {
  const struct {
    std::string content;
    std::vector<std::string> want;
  } cases[] = {
      {"F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n", {}},
      {"F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n", {"f.cmd:1:31: checksum is F4 FE, expected F4 FD"}},
      {"F1 D9 06 01 05 00 F8 ED 03 01 F4 FD\n",
       {"f.cmd:1:13: truncated: length field says 5 payload bytes, the line has 4"}},
      {"F1D9 0601 0400 F8ED0301 F4FD F1D9 0501 0200 0601 0F38\n",
       {"f.cmd:1:30: 2 packets on one line: the receiver answers each, orvello counts one acknowledgement per line"}},
      {"F1 D9 0A 04 00 00 0E 34 F1 D9 0A 04 00 00 0E 34 F1 D9 0A 04 00 00 0E 34\n",
       {"f.cmd:1:25: 3 packets on one line: the receiver answers each, orvello counts one acknowledgement per line"}},
      {"F1 D9 06 01 04 00 F8 ED 03 01 F4 FD 00 11\n", {"f.cmd:1:37: 2 bytes after the packet"}},
      // A bad checksum and extra bytes: both said.
      {"F1 D9 0A 04 00 00 0E 35 F1\n",
       {"f.cmd:1:19: checksum is 0E 35, expected 0E 34", "f.cmd:1:25: 1 byte after the packet"}},
      {"B5 62 06 01 00 00 07 13\n", {"f.cmd:1:1: not an ALS packet: starts with B5 62"}},
      {"F1\n", {"f.cmd:1:1: not an ALS packet: starts with F1"}},
      {"F1 D9 06 01\n", {"f.cmd:1:1: too short: 4 bytes, a packet has at least 8"}},
      // The loader's own faults, in its wording; the loader would stop at the first.
      {"# c\n\t F1 D9 0G 00\nF1 D9 06 0\n",
       {"f.cmd:2:10: invalid hex data: encoding/hex: invalid byte: U+0047 'G'",
        "f.cmd:3:10: hex string has odd length"}},
      {"\xEF\xBB\xBF# comments\nF1 D9 0A 04 00 00 0E 34\n",
       {"f.cmd:1:1: invalid hex data: encoding/hex: invalid byte: U+00EF '\xC3\xAF'"}},
      {"# only a comment\n\n", {"f.cmd: command file contains no commands"}},
      {"F1 D9 0A 04 00 00 0E 34\n" + std::string(70000, 'A') + "\n",
       {"f.cmd:2: scan command file: bufio.Scanner: token too long"}},
  };
  for (const auto& c : cases) EXPECT_EQ(messages(c.content), c.want) << c.content.substr(0, 80);
}

TEST(Check, ConfFilesAndTheGoodFixturePass) {
  std::vector<std::string> args = {kSource + "/testdata/check/good.cmd"};
  for (const auto& e : fs::directory_iterator(kSource + "/conf")) {
    if (e.path().extension() == ".cmd") args.push_back(e.path().string());
  }
  Ran r = testing::Run(CmdCheck, args);
  EXPECT_EQ(r.status, kExitOK) << r.out;
  EXPECT_NE(r.out.find(std::to_string(args.size()) + " files, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", 0 errors\n"), std::string::npos) << r.out;
}

TEST(Check, FaultsFixtureGivesOneLinePerFaultAndStatusOne) {
  Ran r = testing::Run(CmdCheck, {"testdata/check/faults.cmd"});
  EXPECT_EQ(r.status, kExitProblems);
  EXPECT_EQ(r.out,
            "testdata/check/faults.cmd:2:31: checksum is F4 FE, expected F4 FD\n"
            "testdata/check/faults.cmd:3:13: truncated: length field says 5 payload bytes, the line has 4\n"
            "testdata/check/faults.cmd:4:37: 2 packets on one line: the receiver answers each, orvello counts "
            "one acknowledgement per line\n"
            "testdata/check/faults.cmd:5:37: 2 bytes after the packet\n"
            "testdata/check/faults.cmd:6:1: not an ALS packet: starts with B5 62\n"
            "testdata/check/faults.cmd:7:1: too short: 4 bytes, a packet has at least 8\n"
            "testdata/check/faults.cmd:8:24: invalid hex data: encoding/hex: invalid byte: U+0047 'G'\n"
            "testdata/check/faults.cmd:9:34: hex string has odd length\n"
            "1 file, 6 commands, 8 errors\n");
}

TEST(CheckFix, RewritesOnlyTheChecksumDigitsAndKeepsEveryOtherByte) {
  TempDir dir;
  // BOM (a fault of line 1 that stays), CRLF, lower and upper case, digits
  // becoming letters, extra bytes (left alone) and no final line break.
  const std::string before =
      "\xEF\xBB\xBF# set-up\r\n"
      "f1d9 0601 0400 f8ed 0301 0000\r\n"
      "  F1_D9_06_01_04_00_F8_ED_03_01_00_00 \r\n"
      "F1 D9 0A 04 00 00 0E 35 F1\r\n"
      "F1 D9 06 01 04 00 F8 ED 03 01 f4 fe";
  const std::string want =
      "\xEF\xBB\xBF# set-up\r\n"
      "f1d9 0601 0400 f8ed 0301 f4fd\r\n"
      "  F1_D9_06_01_04_00_F8_ED_03_01_F4_FD \r\n"
      "F1 D9 0A 04 00 00 0E 35 F1\r\n"
      "F1 D9 06 01 04 00 F8 ED 03 01 f4 fd";
  const std::string path = dir.Write("base.cmd", before);

  Ran r = testing::Run(CmdCheck, {"-fix", path});
  EXPECT_EQ(slurp(path), want);
  EXPECT_EQ(r.status, kExitProblems);  // the BOM line and the extra byte remain
  EXPECT_NE(r.out.find(path + ":2: checksum 00 00 -> F4 FD\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(path + ":3: checksum 00 00 -> F4 FD\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(path + ":5: checksum F4 FE -> F4 FD\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(path + ":4:19: checksum is 0E 35, expected 0E 34\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 file, 4 commands, 3 errors\n"), std::string::npos) << r.out;
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

  // Fixed: a second pass has nothing to do and leaves the file as it is.
  const std::string fixed = dir.Write("fixed.cmd", "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n");
  EXPECT_EQ(testing::Run(CmdCheck, {fixed, "-fix"}).status, kExitOK);
  EXPECT_EQ(slurp(fixed), "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n");
  const auto stamp = fs::last_write_time(fixed);
  r = testing::Run(CmdCheck, {"-fix", fixed});
  EXPECT_EQ(r.status, kExitOK);
  EXPECT_EQ(r.out, "1 file, 1 command, 0 errors\n");
  EXPECT_EQ(fs::last_write_time(fixed), stamp);
}

TEST(CheckFix, ReplaceRefusesAFolderAndLeavesNothingBehind) {
  TempDir dir;
  fs::create_directories(dir.Path() / "busy.cmd" / "inside");
  errs::Error err = ReplaceContent((dir.Path() / "busy.cmd").string(), "old", "new", ReplaceMode{});
  EXPECT_TRUE(err);
  EXPECT_TRUE(fs::is_directory(dir.Path() / "busy.cmd" / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(Check, JSONCarriesPositionsAndTheExpectedBytes) {
  TempDir dir;
  const std::string path = dir.Write("j.cmd", "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\nF1 D9 06 0\n");
  Ran r = testing::Run(CmdCheck, {"-json", path, dir.Path().string() + "/missing.cmd"});
  EXPECT_EQ(r.status, kExitProblems);
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["files"], 2);
  EXPECT_EQ(doc["commands"], 1);
  EXPECT_EQ(doc["errors"], 3);
  ASSERT_EQ(doc["diagnostics"].size(), 3u);
  const auto& d = doc["diagnostics"][0];
  EXPECT_EQ(d["file"], path);
  EXPECT_EQ(d["line"], 1);
  EXPECT_EQ(d["column"], 31);
  EXPECT_EQ(d["severity"], "error");
  EXPECT_EQ(d["message"], "checksum is F4 FE, expected F4 FD");
  EXPECT_EQ(d["expected"], "F4 FD");
  EXPECT_FALSE(doc["diagnostics"][1].contains("expected"));
  EXPECT_TRUE(doc["diagnostics"][2]["line"].is_null());
  EXPECT_NE(doc["diagnostics"][2]["message"].get<std::string>().find("open command file: open "), std::string::npos);
}

TEST(Check, NoFileIsAUsageError) {
  Ran r = testing::Run(CmdCheck, {"-json"});
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no command file given"), std::string::npos);
}

TEST(Check, NamesTheStepThatRefusedTheFile) {
  TempDir dir;
  const std::string missing = (dir.Path() / "missing.cmd").string();
  const std::string folder = (dir.Path() / "folder.cmd").string();
  fs::create_directory(folder);
  Ran r = testing::Run(CmdCheck, {missing, folder});
  EXPECT_EQ(r.status, kExitProblems);
  const std::string out = r.out;
  const std::string missingLine = missing + ": open command file: open " + missing + ": ";
  EXPECT_EQ(out.rfind(missingLine, 0), 0u) << out;
  // A folder opens on POSIX and fails the read; Windows refuses to open it.
  // Either way the outer words must name the step the inner ones report.
  const std::size_t at = out.find('\n') + 1;
  const std::string folderLine = out.substr(at);
  const bool opened = folderLine.rfind(folder + ": scan command file: read " + folder + ": ", 0) == 0;
  const bool refused = folderLine.rfind(folder + ": open command file: open " + folder + ": ", 0) == 0;
  EXPECT_TRUE(opened || refused) << out;
}

}  // namespace
}  // namespace orvtool
