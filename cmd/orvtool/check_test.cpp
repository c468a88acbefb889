/*
 * Exercises the check command from its arguments to its output and exit status, and the wording of
 * refusals directly through FixRefusal. Some tests read fixtures from the source tree; others
 * write a file into a temporary folder, run CmdCheck and compare the text or JSON with the bytes
 * left on disk. The conversion tests take their samples from testsupport, and one of them loads
 * the result with cmdfile::Load to show that the loader accepts what -fix wrote. Expected
 * positions are spelled out, so a change in how lines or columns are counted shows up here.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/check.h"
#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/io_testhelp.h"
#include "internal/cmdfile/cmdfile.h"
#include "internal/fsys/file.h"
#include "internal/testsupport/utf16.h"

namespace orvtool {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::slurp;
using testing::TempDir;

// The build defines the macro, which makes the paths built from it independent of the working
// directory.
const std::string kSource = ORVELLO_SOURCE_DIR;

TEST(Check, ConfFilesAndTheGoodFixturePass) {
  std::vector<std::string> args = {kSource + "/testdata/check/good.cmd"};
  for (const auto& e : fs::directory_iterator(kSource + "/conf")) {
    if (e.path().extension() == ".cmd") args.push_back(e.path().string());
  }
  Ran r = testing::Run(CmdCheck, args);
  EXPECT_EQ(r.status, kExitOK) << r.out;
  // The plural also guards the search itself: if conf held no .cmd file, one argument would be
  // left, the summary would read "1 file, " and this would fail.
  EXPECT_NE(r.out.find(std::to_string(args.size()) + " files, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", 0 errors\n"), std::string::npos) << r.out;
}

TEST(Check, FaultsFixtureGivesOneLinePerFaultAndStatusOne) {
  // The path is relative, since the output repeats it as given and is compared whole. The test
  // therefore has to run with the source root as its working directory.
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
  // BOM (dropped: the conversion is part of the same fix), CRLF, lower and
  // upper case, digits becoming letters, extra bytes (left alone) and no
  // final line break.
  const std::string before =
      "\xEF\xBB\xBF# set-up\r\n"
      "f1d9 0601 0400 f8ed 0301 0000\r\n"
      "  F1_D9_06_01_04_00_F8_ED_03_01_00_00 \r\n"
      "F1 D9 0A 04 00 00 0E 35 F1\r\n"
      "F1 D9 06 01 04 00 F8 ED 03 01 f4 fe";
  // The new digits take on the look of the line: f4fd without a space in the second, F4_FD in the
  // third, where 00 00 shows no case and the rest is upper case. The last line keeps its
  // lower-case f4 although the other bytes are upper case. The fourth keeps its wrong checksum
  // because it has an extra byte too.
  const std::string want =
      "# set-up\r\n"
      "f1d9 0601 0400 f8ed 0301 f4fd\r\n"
      "  F1_D9_06_01_04_00_F8_ED_03_01_F4_FD \r\n"
      "F1 D9 0A 04 00 00 0E 35 F1\r\n"
      "F1 D9 06 01 04 00 F8 ED 03 01 f4 fd";
  const std::string path = dir.Write("base.cmd", before);

  Ran r = testing::Run(CmdCheck, {"-fix", path});
  EXPECT_EQ(slurp(path), want);
  EXPECT_EQ(r.status, kExitProblems);  // the extra byte remains
  // The report writes the digits in upper case with a space between them, whatever style the file
  // uses.
  EXPECT_NE(r.out.find(path + ":2: checksum 00 00 -> F4 FD\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(path + ":3: checksum 00 00 -> F4 FD\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(path + ":5: checksum F4 FE -> F4 FD\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(path + ":4:19: checksum is 0E 35, expected 0E 34\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(path + ": encoding UTF-8 with a byte-order mark -> UTF-8 without a mark\n"), std::string::npos)
      << r.out;
  // Both errors are in the fourth line: the checksum and the extra byte.
  EXPECT_NE(r.out.find("1 file, 4 commands, 2 errors\n"), std::string::npos) << r.out;
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

  // Fixed: a second pass has nothing to do and leaves the file as it is.
  const std::string fixed = dir.Write("fixed.cmd", "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n");
  // The flag comes after the file name here, and both orders have to work.
  EXPECT_EQ(testing::Run(CmdCheck, {fixed, "-fix"}).status, kExitOK);
  EXPECT_EQ(slurp(fixed), "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n");
  const auto stamp = fs::last_write_time(fixed);
  r = testing::Run(CmdCheck, {"-fix", fixed});
  EXPECT_EQ(r.status, kExitOK);
  EXPECT_EQ(r.out, "1 file, 1 command, 0 errors\n");
  // The unchanged time shows that the second run did not write the file again with the same
  // content.
  EXPECT_EQ(fs::last_write_time(fixed), stamp);
}

// The library says what was refused; check adds what the operator can do.
TEST(CheckFix, WordsEachRefusalForTheOperator) {
  // Repeats the ending that FixRefusal appends, so the two texts have to be changed together.
  const std::string inPlace = "; -in-place writes the fix into the file itself";
  const struct {
    errs::Error err;
    std::string says;
  } cases[] = {
      {errs::Error::New("the file changed after it was read; nothing was written", fsys::Fault::kChangedSinceRead),
       "not fixed: the file changed after it was read, perhaps in an editor; nothing was written, run check -fix "
       "again"},
      {errs::Error::New("an in-place write must keep the file's length", fsys::Fault::kLengthChanges),
       "not fixed: an in-place fix must keep the file's length"},
      {errs::Error::New("the file is read-only (mode 0444)", fsys::Fault::kReadOnly),
       "not fixed: the file is read-only (mode 0444); make it writable to fix it"},
      {errs::Error::New("the file is read-only", fsys::Fault::kReadOnlyAttribute),
       "not fixed: the file is read-only; clear its read-only attribute to fix it"},
      {errs::Error::New("you may not write the file: permission denied", fsys::Fault::kNotPermitted),
       "not fixed: you may not write the file: permission denied"},
      {errs::Error::New("the file has 2 hard links", fsys::Fault::kHardLinks),
       "not fixed: the file has 2 hard links, and a replaced file would leave the old checksums under its other "
       "names" +
           inPlace},
      {errs::Error::New("could not keep the owner and group (uid 0, gid 7): operation not permitted",
                        fsys::Fault::kOwnerNotKept),
       "not fixed: the fixed file could not keep the owner and group (uid 0, gid 7): operation not permitted" +
           inPlace},
      {errs::Error::New("create temporary file in /d: permission denied", fsys::Fault::kFolderClosed),
       "create temporary file in /d: permission denied" + inPlace},
      {errs::Error::New("rename /d/t to /d/x: device busy"), "rename /d/t to /d/x: device busy"},
  };
  // The last case carries no Fault and has to come back word for word.
  for (const auto& c : cases) EXPECT_EQ(FixRefusal(c.err), c.says);
}

TEST(Check, JSONCarriesPositionsAndTheExpectedBytes) {
  TempDir dir;
  // The second line has an odd number of hex digits, so it is a fault but not a command. With the
  // wrong checksum and the missing file that makes 3 errors and 1 command.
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
  // Only a fault with known right bytes carries the key; for the odd hex digits it is absent, not
  // null.
  EXPECT_FALSE(doc["diagnostics"][1].contains("expected"));
  // A file that could not be opened has no position, which JSON tells as null.
  EXPECT_TRUE(doc["diagnostics"][2]["line"].is_null());
  EXPECT_NE(doc["diagnostics"][2]["message"].get<std::string>().find("open command file: open "), std::string::npos);
}

TEST(Check, NoFileIsAUsageError) {
  Ran r = testing::Run(CmdCheck, {"-json"});
  EXPECT_EQ(r.status, kExitUsage);
  // Even with -json no document is printed: a usage error goes to the error stream alone.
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
  // rfind with position 0 tests whether the text starts with the line. The system's own reason
  // after the last colon is left out, as it differs between platforms.
  EXPECT_EQ(out.rfind(missingLine, 0), 0u) << out;
  // A folder opens on POSIX and fails the read; Windows refuses to open it.
  // Either way the outer words must name the step the inner ones report.
  const std::size_t at = out.find('\n') + 1;
  const std::string folderLine = out.substr(at);
  const bool opened = folderLine.rfind(folder + ": scan command file: read " + folder + ": ", 0) == 0;
  const bool refused = folderLine.rfind(folder + ": open command file: open " + folder + ": ", 0) == 0;
  EXPECT_TRUE(opened || refused) << out;
}

TEST(CheckFix, ConvertsAWindowsFileAndRepairsItsChecksumsInOneReplace) {
  const std::string fixedLine = "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD";
  for (const testsupport::SavedAs& c : testsupport::WindowsFiles()) {
    SCOPED_TRACE(std::string(c.name) + (c.plain.find('\r') != std::string::npos ? ", CRLF" : ", LF"));
    TempDir dir;
    const std::string path = dir.Write("win.cmd", c.bytes);
    std::string want = c.plain;
    // The wrong packet and fixedLine have the same length, so the replacement swaps the checksum
    // and moves nothing else.
    want.replace(want.find("F1 D9 06 01"), fixedLine.size(), fixedLine);

    Ran r = testing::Run(CmdCheck, {"-fix", path});
    EXPECT_EQ(r.status, kExitOK) << r.out;
    // The encoding comes first and the checksum second, and neither counts as an error once
    // repaired.
    EXPECT_EQ(r.out, path + ": encoding " + c.name + " -> UTF-8 without a mark\n" + path +
                         ":3: checksum F4 FE -> F4 FD\n1 file, 2 commands, 0 errors\n");
    EXPECT_EQ(slurp(path), want);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

    r = testing::Run(CmdCheck, {path});
    EXPECT_EQ(r.status, kExitOK);
    EXPECT_EQ(r.out, "1 file, 2 commands, 0 errors\n");
    // What orvello reads.
    std::ostringstream echo;
    // Loads the converted file as the program itself would, so that the fix is not judged by the
    // checker alone.
    const auto [commands, err] = cmdfile::Load(path, echo);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(commands.size(), 2u);
    // The accented letters and the arrow arrive as UTF-8 bytes, which shows that text outside
    // ASCII survived the conversion.
    EXPECT_EQ(echo.str(), "base \xC3\xA9t\xC3\xA9 \xE2\x86\x92 port 1\n");
  }
}

TEST(CheckFix, ReportsTheConversionAmongTheJSONFixes) {
  TempDir dir;
  // FF FE is the byte-order mark of little-endian UTF-16.
  const std::string path = dir.Write("win.cmd", "\xFF\xFE" + testsupport::UTF16(testsupport::kCommandsUnits, true));
  const Ran r = testing::Run(CmdCheck, {"-fix", "-json", path});
  EXPECT_EQ(r.status, kExitOK) << r.out;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["errors"], 0);
  ASSERT_EQ(doc["fixes"].size(), 2u) << r.out;
  EXPECT_EQ(doc["fixes"][0], (nlohmann::json{{"file", path},
                                             {"line", 1},
                                             {"column", 1},
                                             {"from", "UTF-16 LE with a byte-order mark"},
                                             {"to", "UTF-8"}}));
  EXPECT_EQ(doc["fixes"][1]["to"], "F4 FD");
}

// Not converted: what the operator meant by the byte is unknown. The
// checksum is still repaired and the byte kept, so the fault stays.
TEST(CheckFix, LeavesTextThatDoesNotConvertAsItIs) {
  TempDir dir;
  // A lone E9 followed by a line break is not valid UTF-8. Five characters stand before it, hence
  // column 6 in the message.
  const std::string legacy = "# caf\xE9\nF1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n";
  const std::string path = dir.Write("legacy.cmd", legacy);
  Ran r = testing::Run(CmdCheck, {"-fix", path});
  EXPECT_EQ(r.status, kExitProblems);
  EXPECT_EQ(slurp(path), "# caf\xE9\nF1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n");
  EXPECT_NE(r.out.find(path + ":1:6: the file is neither UTF-8 nor UTF-16"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 file, 1 command, 1 error\n"), std::string::npos) << r.out;

  // The F at the end is half of a two-byte unit, so the text cannot be converted. The wrong
  // checksum inside it stays too, and the file must keep its bytes.
  const std::string broken = "\xFF\xFE" + testsupport::UTF16(u"F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n", true) + "F";
  const std::string other = dir.Write("broken.cmd", broken);
  r = testing::Run(CmdCheck, {"-fix", other});
  EXPECT_EQ(r.status, kExitProblems);
  EXPECT_EQ(slurp(other), broken);
}

// An in-place fix cannot change the file's length, so a conversion is
// refused as a whole: the checksums found in the converted text wait for it.
TEST(CheckFix, InPlaceRefusesAConversionAndWritesNothing) {
  TempDir dir;
  const std::string bytes = "\xEF\xBB\xBF" + testsupport::kCommandsUTF8;
  const std::string path = dir.Write("mark.cmd", bytes);
  const Ran r = testing::Run(CmdCheck, {"-fix", "-in-place", path});
  EXPECT_EQ(r.status, kExitProblems);
  EXPECT_EQ(slurp(path), bytes);
  EXPECT_NE(r.out.find(path + ": not fixed: converting the file to UTF-8 changes its length"), std::string::npos)
      << r.out;
  // The checksum was found in the converted text and is still told as a fault, since nothing was
  // written.
  EXPECT_NE(r.out.find(path + ":3:31: checksum is F4 FE, expected F4 FD"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orvtool
