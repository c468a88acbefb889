/*
 * Runs the built orvtool binary through the shell and checks what a user would see: exit status,
 * standard output and standard error. The first test covers dispatch, help and usage errors, with
 * each stream captured in a file. The second points one stream at /dev/full and looks for the
 * complaint on the other.
 */
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cmd/orvtool/io_testhelp.h"

namespace orvtool {
namespace {

// A status of -1 means the run did not exit normally, which matches no expected status.
struct exitResult {
  int status = -1;
  std::string out, err;
};

// Runs the built program with a shell command line's arguments.
exitResult runTool(const std::string& args) {
  // The arguments are split by the shell, so an empty string means no arguments at all. Standard
  // input is /dev/null, so a command that reads it meets the end at once instead of waiting.
  testing::TempDir dir;
  const std::string out = (dir.Path() / "out").string(), err = (dir.Path() / "err").string();
  const int raw =
      std::system((std::string(ORVTOOL_BIN) + " " + args + " >" + out + " 2>" + err + " </dev/null").c_str());
  // std::system returns a wait status, not the exit code: on Linux an exit with 1 arrives as 256.
  // Both files are read while dir still exists.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, testing::slurp(out), testing::slurp(err)};
}

TEST(Dispatcher, RoutesCommandsAndHelpWithTheDocumentedStatuses) {
  const struct {
    std::string args;
    int status;
    std::string inOut, inErr;
  } cases[] = {
      {"help", 0, "  scan  ", ""},
      {"-h", 0, "exit status: 0 done and nothing wrong", ""},
      {"help check", 0, "usage: orvtool check [-fix] [-json] FILE...", ""},
      {"scan -h", 0, "usage: orvtool scan [-json] [-sats] [-html REPORT] [FILE...|-]", ""},
      {"pack 06 01 F8ED0301", 0, "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n", ""},
      {"", 2, "", "usage: orvtool COMMAND"},
      {"frobnicate", 2, "", "orvtool: unknown command \"frobnicate\""},
      {"help frobnicate", 2, "", "orvtool help: unknown command \"frobnicate\""},
      {"check --nope x.cmd", 2, "", "orvtool check: flag provided but not defined: -nope"},
      {"check " ORVELLO_SOURCE_DIR "/testdata/check/faults.cmd", 1, "1 file, 6 commands, 8 errors", ""},
  };
  for (const auto& c : cases) {
    exitResult e = runTool(c.args);
    EXPECT_EQ(e.status, c.status) << c.args << "\n" << e.out << e.err;
    EXPECT_NE(e.out.find(c.inOut), std::string::npos) << c.args << "\n" << e.out;
    EXPECT_NE(e.err.find(c.inErr), std::string::npos) << c.args << "\n" << e.err;
    // Searching for an empty string always succeeds, so an empty inOut needs this test to mean
    // "nothing printed". An empty inErr leaves standard error unjudged.
    if (c.inOut.empty()) {
      EXPECT_EQ(e.out, "") << c.args;
    }
  }
}

// A report cut short by a full disk must not pass for a whole one: every
// command fails when a write to standard output or standard error fails,
// and says so on the other stream.
TEST(Dispatcher, AFailedWriteToEitherStreamEndsWithStatusOne) {
  // On Linux /dev/full opens normally and fails each write with "no space left", so the failure
  // shows when the output is flushed.
  testing::TempDir dir;
  const std::string good = dir.Write("good.cmd", "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n");
  const std::string capture = ORVELLO_SOURCE_DIR "/testdata/rtcm/gnssconv_trimble.rtcm";
  const struct {
    std::string args;
    bool outFull;  // else standard error is the full one
  } cases[] = {
      {"check " + good, true},
      {"check -json " + good, true},
      {"pack 06 01 F8ED0301", true},
      {"scan " + capture, true},
      {"scan -json " + capture + " " + capture, true},
      {"ports", true},
      {"ports -json", true},
      {"version", true},
      {"help", true},
      {"pack -h", true},
      {"check --nope x.cmd", false},
      {"send f.cmd", false},
      {"monitor -d X -for 0s", false},
      {"baud -d X -listen 2562047h", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = dir.Join("out"), err = dir.Join("err");
    // The shell truncates the captured file for each case, so no text from the case before can
    // satisfy the search below.
    const std::string redirect = c.outFull ? " >/dev/full 2>" + err : " >" + out + " 2>/dev/full";
    const int raw = std::system((std::string(ORVTOOL_BIN) + " " + c.args + redirect + " </dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    // The status is 1 whatever the command itself returned: "help" would give 0 and "check --nope"
    // 2.
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const std::string other = testing::slurp(c.outFull ? err : out);
    EXPECT_NE(other.find(c.outFull ? ": writing standard output failed" : ": writing standard error failed"),
              std::string::npos)
        << other;
  }
}

}  // namespace
}  // namespace orvtool
