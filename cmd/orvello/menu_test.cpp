/*
 * Checks the menus from typed input to printed output, using string streams for the console and
 * real files in a temporary directory. Most tests are tables of cases that compare the chosen
 * path, the error text and often the exact output, so a changed prompt or an extra round shows up.
 * The directory tests share one fixture under several alias names, which group them by the
 * function they exercise. The ReadLine tests touch no files and do without it.
 */
#include "cmd/orvello/menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/testsupport/tempdir.h"

namespace orvello {
namespace {

namespace fs = std::filesystem;

// A path written with '/' in the platform's form.
std::string P(std::string s) { return testsupport::Native(std::move(s)); }

// Runs each test in a fresh empty directory made the current one.
class MenuDirTest : public ::testing::Test {
 protected:
  // The menu code looks in conf, . and docs relative to the current directory, so the change of
  // directory must come before make and the calls under test.
  void SetUp() override { dir_.Enter(); }

  // Creates each path relative to the test directory: a file, or a directory
  // when it ends in '/'.
  static void make(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
      // back() needs a non-empty string, so no path in a list may be "".
      if (p.back() == '/') {
        fs::create_directories(p);
        continue;
      }
      const fs::path parent = fs::path(p).parent_path();
      // A bare name such as x.cmd has an empty parent path and needs no directory made.
      if (!parent.empty()) fs::create_directories(parent);
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the next one is made.
      std::ofstream(p) << "# test\n";
    }
  }

  // Reports failure instead of throwing, so that tests can skip where links cannot be made. A
  // relative target is resolved from the directory of the link, not from the current one.
  static bool symlink(const std::string& target, const std::string& link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    return !ec;
  }

 private:
  testsupport::TempDir dir_{"orvello-menu"};
};

// Sets the five texts the menus print, so the expected output does not depend on the defaults of
// uiStrings.
uiStrings shortTexts() {
  uiStrings ui;
  ui.SelectPrompt = "S";
  ui.BaseLabel = "B";
  ui.RoverLabel = "R";
  ui.InputPrompt = "I";
  ui.CustomLabel = "C";
  return ui;
}

// The main menu prints kHeader once, kAsk before each read and kAgain after each refused answer.
// Input "4", "1" therefore gives kHeader + kAsk + kAgain + kAsk.
const std::string kHeader = "S\n1. B\n2. R\n3. C\n";
const std::string kAsk = "I (1-3): ";
const std::string kAgain = "I\n";

// These two texts must match the messages in menu.cpp byte for byte.
const std::string kNoPreset = "未找到命令文件 %s，请确认它存在于 conf/、当前目录或 docs/ 下";
const std::string kNoCmdFiles = "未找到可用的cmd文件，请确认 conf/、当前目录或 docs/ 下存在 .cmd 文件";

// Works on a copy of the pattern. The "%s" has to be present, since replace throws when find
// returns npos.
std::string noPreset(const std::string& name) {
  std::string s = kNoPreset;
  return s.replace(s.find("%s"), 2, name);
}

using MainMenu = MenuDirTest;

// In the case that starts with "01", six lines are refused before the plain 1, hence seven
// prompts. In the case "4" without a line feed, the refused answer is followed by a second prompt,
// and only the empty read after it reports the closed input.
TEST_F(MainMenu, Answers) {
  // The base preset exists twice and conf must win; the rover preset is found in docs, the last
  // place searched. The same four files make up the custom list for input 3.
  make({"conf/config_base.cmd", "config_base.cmd", "docs/config_rover.cmd", "conf/a.cmd"});
  struct Case {
    std::string input;
    std::string wantPath;  // with '/'
    runMode wantMode;
    std::string wantErr;
    std::string wantOut;
  } cases[] = {
      {"1\n", "conf/config_base.cmd", modeBase, "", kHeader + kAsk},
      {"2\n", "docs/config_rover.cmd", modeRover, "", kHeader + kAsk},
      {" \t2 \r\n", "docs/config_rover.cmd", modeRover, "", kHeader + kAsk},
      {"1", "conf/config_base.cmd", modeBase, "", kHeader + kAsk},
      {"4\n1\n", "conf/config_base.cmd", modeBase, "", kHeader + kAsk + kAgain + kAsk},
      // An answer past the length limit is invalid, even one that trims to 1.
      {"1" + std::string(5000, ' ') + "\n" + std::string(70000, '2') + "\n1\n", "conf/config_base.cmd", modeBase, "",
       kHeader + kAsk + kAgain + kAsk + kAgain + kAsk},
      {"01\n1.\n1x\n+1\n\n\x1b[A\x01\n1\n", "conf/config_base.cmd", modeBase, "",
       kHeader + kAsk + kAgain + kAsk + kAgain + kAsk + kAgain + kAsk + kAgain + kAsk + kAgain + kAsk + kAgain + kAsk},
      // The custom list reads from the same input: nothing typed ahead is lost.
      {"3\n1\n", "conf/a.cmd", modeCustom, "",
       kHeader + kAsk + "C\n1. " + P("conf/a.cmd") + "\n2. " + P("conf/config_base.cmd") + "\n3. config_base.cmd\n4. " +
           P("docs/config_rover.cmd") + "\nI: "},
      {"", "", modeUnknown, "no selection made: standard input closed", kHeader + kAsk + "\n"},
      {"4", "", modeUnknown, "no selection made: standard input closed", kHeader + kAsk + kAgain + kAsk + "\n"},
      {"\n\n", "", modeUnknown, "no selection made: standard input closed",
       kHeader + kAsk + kAgain + kAsk + kAgain + kAsk + "\n"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    auto [sel, err] = promptForCommandFile(shortTexts(), in, out);
    // An empty wantErr stands for success, so one comparison covers both outcomes.
    EXPECT_EQ(err.Message(), c.wantErr) << "input " << c.input;
    EXPECT_EQ(sel.path, P(c.wantPath)) << "input " << c.input;
    EXPECT_EQ(sel.mode, c.wantMode) << "input " << c.input;
    EXPECT_EQ(out.str(), c.wantOut) << "input " << c.input;
  }
}

// A missing preset ends the selection at once: the 1 typed after it is not read as a second try,
// and the output shows a single prompt. The default uiStrings supplies the English texts.
TEST_F(MainMenu, MissingRoverPreset) {
  make({"conf/config_base.cmd", "docs/other.cmd"});
  std::istringstream in("2\n1\n");
  std::ostringstream out;
  auto [sel, err] = promptForCommandFile(uiStrings{}, in, out);
  EXPECT_EQ(err.Message(), noPreset("config_rover.cmd"));
  EXPECT_EQ(sel.path, "");
  EXPECT_EQ(out.str(),
            "Please select working mode\n1. Base station mode\n2. Rover mode\n3. Custom command file\n"
            "Please enter your choice (1-3): ");
}

TEST_F(MainMenu, CustomFailuresEndTheSelection) {
  struct Case {
    std::vector<std::string> files;
    std::string input;
    std::string wantErr;
  } cases[] = {
      {{"docs/readme.txt"}, "3\n1\n", kNoCmdFiles},
      {{"x.cmd"}, "3\n", "too many invalid selections"},
  };
  // The cases share one directory and files pile up, so the case without any .cmd file has to run
  // first. In the second, the input ends after 3 and three empty answers use up the attempts.
  for (const Case& c : cases) {
    make(c.files);
    std::istringstream in(c.input);
    std::ostringstream out;
    auto [sel, err] = promptForCommandFile(shortTexts(), in, out);
    EXPECT_EQ(err.Message(), c.wantErr);
    EXPECT_EQ(sel.path, "");
  }
}

using ResolvePreset = MenuDirTest;

TEST_F(ResolvePreset, SearchOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::string want;  // "" for not found
  } cases[] = {
      {"conf before the current directory",
       {"conf/config_base.cmd", "config_base.cmd", "docs/config_base.cmd"},
       "conf/config_base.cmd"},
      {"current directory before docs", {"config_base.cmd", "docs/config_base.cmd"}, "config_base.cmd"},
      {"docs last", {"docs/config_base.cmd"}, "docs/config_base.cmd"},
      {"directories are skipped",
       {"conf/config_base.cmd/", "config_base.cmd/", "docs/config_base.cmd"},
       "docs/config_base.cmd"},
      {"nothing but directories", {"conf/config_base.cmd/", "docs/config_base.cmd/"}, ""},
      {"other names do not count", {"conf/config_base.CMD.bak", "docs/config_rover.cmd"}, ""},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Clears what the previous case left behind. config_base.cmd may be a file or a directory by
    // then, and remove_all handles both; with ec, a failure does not throw.
    for (const char* d : {"conf", "docs", "config_base.cmd"}) fs::remove_all(d, ec);
    make(c.paths);
    auto [path, err] = resolvePredefinedCmd("config_base.cmd");
    if (c.want.empty()) {
      EXPECT_EQ(err.Message(), noPreset("config_base.cmd")) << c.name;
      EXPECT_EQ(path, "") << c.name;
    } else {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_EQ(path, P(c.want)) << c.name;
    }
  }
}

TEST_F(ResolvePreset, LinksAreFollowed) {
  make({"real.cmd", "docs/config_base.cmd"});
  fs::create_directory("conf");
  // Seen from conf, the target is missing.cmd in the test directory, which is never created.
  if (!symlink("../missing.cmd", "conf/config_base.cmd")) GTEST_SKIP() << "no symbolic links here";
  // A dangling link is skipped like a missing file.
  auto [path, err] = resolvePredefinedCmd("config_base.cmd");
  EXPECT_EQ(path, P("docs/config_base.cmd"));

  // remove deletes the link itself, which frees the name for the second link.
  fs::remove("conf/config_base.cmd");
  ASSERT_TRUE(symlink("../real.cmd", "conf/config_base.cmd"));
  auto [linked, linkErr] = resolvePredefinedCmd("config_base.cmd");
  EXPECT_FALSE(linkErr);
  // The path returned is that of the link, not of real.cmd behind it.
  EXPECT_EQ(linked, P("conf/config_base.cmd"));
}

using CustomList = MenuDirTest;

// Upper case sorts before lower case in byte order, so B.cmd is number 1 and a.CMD number 2. The
// directories sub.cmd and z.cmd are left out in spite of their names.
TEST_F(CustomList, ListingAndChoice) {
  make({"conf/B.cmd", "conf/a.CMD", "x.cmd", "z.cmd/", "conf/notes.txt", "conf/sub.cmd/"});
  std::istringstream in("2\n");
  answerReader r(in);
  std::ostringstream out;
  auto [path, err] = promptCustomCommandFile(r, shortTexts(), out);
  EXPECT_FALSE(err);
  EXPECT_EQ(path, P("conf/a.CMD"));
  EXPECT_EQ(out.str(), "C\n1. " + P("conf/B.cmd") + "\n2. " + P("conf/a.CMD") + "\n3. x.cmd\nI: ");
}

// The number with twenty nines does not fit 64 bits, the minimum does fit but is below 1, and "+"
// has no digits, so each costs an attempt. "-0" parses as 0 and is refused as well. Empty input
// costs three attempts, because its end is no error here.
TEST_F(CustomList, Answers) {
  make({"conf/B.cmd", "conf/a.CMD", "x.cmd"});
  const std::string files = "C\n1. " + P("conf/B.cmd") + "\n2. " + P("conf/a.CMD") + "\n3. x.cmd\n";
  const std::string wrong = "I: wrong selection\n";
  struct Case {
    std::string input;
    std::string want;  // "" when the selection fails with too many invalid answers
    int wrongAnswers;
  } cases[] = {
      {"01\n", "conf/B.cmd", 0},
      {"+1\n", "conf/B.cmd", 0},
      {" 3\t\r\n", "x.cmd", 0},
      {"0\n-1\n2\n", "conf/a.CMD", 2},
      {"0\n9\nabc\n", "", 3},
      // The limit holds even when a valid answer follows.
      {"4\n1 2\n1.\n1\n", "", 3},
      {"99999999999999999999\n-9223372036854775808\n+\n", "", 3},
      {"\x03\x1b\n\xff\xfe\n\x7f", "", 3},
      {"-0\n0x1\n", "", 3},
      // Past the length limit: invalid, whatever it trims to.
      {"2" + std::string(5000, ' ') + "\n" + std::string(4097, '1') + "\n1\n", "conf/B.cmd", 2},
      {"", "", 3},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    answerReader r(in);
    std::ostringstream out;
    auto [path, err] = promptCustomCommandFile(r, shortTexts(), out);
    std::string wantOut = files;
    // A refused answer prints the prompt and the message on one line; an accepted one leaves just
    // the prompt, added below.
    for (int i = 0; i < c.wrongAnswers; ++i) wantOut += wrong;
    if (c.want.empty()) {
      EXPECT_EQ(err.Message(), "too many invalid selections") << "input " << c.input;
      EXPECT_EQ(path, "");
    } else {
      EXPECT_FALSE(err) << "input " << c.input;
      EXPECT_EQ(path, P(c.want)) << "input " << c.input;
      wantOut += "I: ";
    }
    EXPECT_EQ(out.str(), wantOut) << "input " << c.input;
  }
}

TEST_F(CustomList, NoFiles) {
  make({"conf/readme.txt", "docs/dir.cmd/"});
  std::istringstream in("1\n");
  answerReader r(in);
  std::ostringstream out;
  auto [path, err] = promptCustomCommandFile(r, shortTexts(), out);
  EXPECT_EQ(err.Message(), kNoCmdFiles);
  // The error comes before the heading is printed or an answer is read.
  EXPECT_EQ(out.str(), "");
}

using GatherCmdFiles = MenuDirTest;

// "conf/" and "./conf" name a directory already listed and add nothing. "missing" does not exist
// and "top.Cmd" is a file, so neither can be read as a directory. docs/deep is not searched, and
// the bare name ".cmd" counts.
TEST_F(GatherCmdFiles, OrderCaseAndDuplicates) {
  make({"conf/b.cmd", "conf/A.cmd", "conf/.cmd", "conf/c.cmdx", "top.Cmd", "docs/d.cmd", "docs/deep/e.cmd"});
  const std::vector<std::string> got = gatherCmdFiles({"conf", "conf/", "./conf", ".", "docs", "missing", "top.Cmd"});
  const std::vector<std::string> want = {P("conf/.cmd"), P("conf/A.cmd"), P("conf/b.cmd"), "top.Cmd", P("docs/d.cmd")};
  EXPECT_EQ(got, want);
}

TEST_F(GatherCmdFiles, LinksAreListedAsLinks) {
  make({"conf/real/", "conf/file.txt"});
  // Listing does not follow links: a link to a directory named *.cmd is
  // listed, like a link to a file.
  if (!symlink("real", "conf/dirlink.cmd") || !symlink("file.txt", "conf/filelink.cmd")) {
    GTEST_SKIP() << "no symbolic links here";
  }
  // This differs from resolvePredefinedCmd, which follows links and would pass over one that leads
  // to a directory.
  EXPECT_EQ(gatherCmdFiles({"conf"}), (std::vector<std::string>{P("conf/dirlink.cmd"), P("conf/filelink.cmd")}));
}

TEST_F(GatherCmdFiles, UnreadableDirectoryIsSkipped) {
  make({"conf/a.cmd", "b.cmd"});
  fs::permissions("conf", fs::perms::none);
  std::error_code ec;
  // Some users, such as root, can read the directory regardless of its mode. An iterator that
  // fails to open equals the end iterator and sets ec, so both are checked.
  const bool restricted = fs::directory_iterator("conf", ec) == fs::directory_iterator() && ec;
  if (!restricted) {
    fs::permissions("conf", fs::perms::owner_all);
    GTEST_SKIP() << "permissions do not restrict this user";
  }
  EXPECT_EQ(gatherCmdFiles({"conf", "."}), std::vector<std::string>{"b.cmd"});
  // The check above is an EXPECT, so a mismatch still reaches this line and the access is
  // restored.
  fs::permissions("conf", fs::perms::owner_all);
}

// The ideographic space and the no-break space are trimmed like ASCII blanks. Input ending in a
// line feed gives one more, empty answer, since the end is found only by the next read. A line of
// 4096 bytes is kept and one of 4097 becomes empty.
TEST(ReadLine, TrimsAndEndsAtEndOfInput) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;  // read until the input has ended
  } cases[] = {
      {"a\n  b \r\n\u3000c\u00A0\n", {"a", "b", "c", ""}},
      {"last without line feed", {"last without line feed"}},
      {"", {""}},
      {"\n\n", {"", "", ""}},
      // Longer than any answer: read to its end and not kept.
      {std::string(100000, 'x') + "\nnext", {"", "next"}},
      {std::string(4096, 'x') + "\n" + std::string(4097, 'y'), {std::string(4096, 'x'), ""}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    answerReader r(in);
    std::vector<std::string> got;
    do {
      auto [line, err] = readLine(r);
      ASSERT_FALSE(err) << err.Message();
      got.push_back(line);
    } while (!r.ended() && got.size() < 10);
    EXPECT_EQ(got, c.lines);
    // Reading past the end keeps giving empty answers.
    auto [after, err] = readLine(r);
    EXPECT_FALSE(err);
    EXPECT_EQ(after, "");
  }
}

TEST(ReadLine, AnEndlessLineIsNotKept) {
  // A line with no end in sight (a device, /dev/zero) keeps only the limit.
  std::istringstream in(std::string(1 << 22, '\0') + "\n3\n");
  answerReader r(in);
  auto [first, err] = r.readString();
  EXPECT_FALSE(err);
  EXPECT_TRUE(r.overlong());
  // What is kept is 4096 bytes and the line feed, 4097 in all, out of about four million read. The
  // bound leaves room for a string that doubles its buffer as it grows.
  EXPECT_LE(first.capacity(), 2 * maxAnswer);
  auto [next, nextErr] = readLine(r);
  // The flag describes the latest line alone, so a normal answer clears it.
  EXPECT_FALSE(r.overlong());
  EXPECT_EQ(next, "3");
}

TEST(ReadLine, FailingStreamIsAnError) {
  std::istringstream in("1\n");
  // With badbit set the first get() already returns eof, and the 1 in the buffer must not come
  // back as an answer.
  in.setstate(std::ios::badbit);
  answerReader r(in);
  auto [line, err] = readLine(r);
  EXPECT_TRUE(err);
  EXPECT_EQ(line, "");
}

}  // namespace
}  // namespace orvello
