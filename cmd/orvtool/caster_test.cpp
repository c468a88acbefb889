/*
 * Runs CmdCaster inside the test process with chosen arguments and input, and checks the exit
 * status, the messages and the file left behind. One test goes through command lines refused
 * before a port is opened. The other takes a credential file through two additions, a password
 * change and three refused passwords, comparing its text between steps.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/io_testhelp.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace orvtool {
namespace {

// What the command refuses before it listens, and how it says so.
TEST(Caster, UsageErrors) {
  testsupport::TempDir dir("caster");
  const std::string bad = (dir.Path() / "bad.txt").string();
  std::ofstream(bad) << "# rovers\nrover1:plain-password\n";
  // The cases with a valid -listen fail on a later option, so port 2101 is never opened. "no
  // spaces" is a single argument, refused for the space in it.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{}, "missing -listen"},
      {{"-listen", "2101"}, "give [HOST]:PORT"},
      {{"-listen", ":70000"}, "malformed port"},
      {{"-listen", ":x"}, "malformed port"},
      {{"-listen", ":2101", "-users", bad}, "-users: " + bad + ": line 2: not NAME:pbkdf2-sha256"},
      {{"-listen", ":2101", "-sources", "/nonexistent/s"}, "-sources: open /nonexistent/s"},
      {{"-listen", ":2101", "-hold", "2s"}, "-hold: at most 1s"},
      {{"-add-user", bad}, "takes one NAME"},
      {{"-add-user", bad, "no spaces"}, "malformed name"},
  };
  for (const auto& c : cases) {
    const testing::Ran r = testing::Run(CmdCaster, c.args);
    EXPECT_EQ(r.status, kExitUsage) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// -add-user writes a hashed line, replaces it for a new password, and
// keeps every other line; the password is nowhere in the file or output.
TEST(Caster, AddUserWritesAndReplacesHashedLines) {
  testsupport::TempDir dir("caster");
  const std::string file = (dir.Path() / "rovers.txt").string();
  std::ofstream(file, std::ios::binary) << "# site 3\n";  // LF on Windows too
  testing::Ran r = testing::Run(CmdCaster, {"-add-user", file, "rover1"}, "first-pw\n");
  ASSERT_EQ(r.status, kExitOK) << r.err;
  EXPECT_EQ(r.out, "orvtool caster: added rover1 in " + file + "\n");
  r = testing::Run(CmdCaster, {"-add-user", file, "rover2"}, "second-pw\r\n");
  ASSERT_EQ(r.status, kExitOK) << r.err;
  const std::string before = testsupport::ReadText(file);
  r = testing::Run(CmdCaster, {"-add-user", file, "rover1"}, "third-pw\n");
  ASSERT_EQ(r.status, kExitOK) << r.err;
  EXPECT_EQ(r.out, "orvtool caster: new password for rover1 in " + file + "\n");
  const std::string after = testsupport::ReadText(file);
  // The new line for rover1 sits where the old one was, right after the comment, and is not
  // appended at the end.
  EXPECT_TRUE(after.starts_with("# site 3\nrover1:pbkdf2-sha256:20000:")) << after;
  EXPECT_NE(after.find("\nrover2:pbkdf2-sha256:20000:"), std::string::npos) << after;
  // The first newline is at index 8, so a search from 10 finds the end of rover1's line. Both
  // pieces begin with the same comment, and any difference is in that line.
  EXPECT_NE(after.substr(0, after.find('\n', 10)), before.substr(0, before.find('\n', 10))) << "a new salt and hash";
  // rover2's line is the last one, so the text from its name to the end is that line alone.
  EXPECT_EQ(before.substr(before.find("rover2")), after.substr(after.find("rover2"))) << "the other line kept";
  for (const std::string pw : {"first-pw", "second-pw", "third-pw"}) EXPECT_EQ(after.find(pw), std::string::npos);

  // No input at all and an empty line are told apart, and both end with kExitProblems because the
  // command line itself was right.
  for (const auto& [input, says] :
       {std::pair{"", "no password"}, std::pair{"\n", "an empty password"}, std::pair{"a\tb\n", "control character"}}) {
    r = testing::Run(CmdCaster, {"-add-user", file, "rover3"}, input);
    EXPECT_EQ(r.status, kExitProblems) << says;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
  EXPECT_EQ(testsupport::ReadText(file), after) << "a refused password writes nothing";
}

}  // namespace
}  // namespace orvtool
