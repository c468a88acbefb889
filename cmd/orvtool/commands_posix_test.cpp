#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cmd/orvtool/testio.h"

namespace orvtool {
namespace {

struct Exit {
  int status = -1;
  std::string out, err;
};

// Runs the built program with a shell command line's arguments.
Exit runTool(const std::string& args) {
  testing::TempDir dir;
  const std::string out = (dir.Path() / "out").string(), err = (dir.Path() / "err").string();
  const int raw = std::system((std::string(ORVTOOL_BIN) + " " + args + " >" + out + " 2>" + err + " </dev/null").c_str());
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
      {"scan -h", 0, "usage: orvtool scan [-json] [FILE...|-]", ""},
      {"pack 06 01 F8ED0301", 0, "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n", ""},
      {"", 2, "", "usage: orvtool COMMAND"},
      {"frobnicate", 2, "", "orvtool: unknown command \"frobnicate\""},
      {"help frobnicate", 2, "", "orvtool help: unknown command \"frobnicate\""},
      {"check --nope x.cmd", 2, "", "orvtool check: flag provided but not defined: -nope"},
      {"check " ORVELLO_SOURCE_DIR "/testdata/check/faults.cmd", 1, "1 file, 6 commands, 8 errors", ""},
  };
  for (const auto& c : cases) {
    Exit e = runTool(c.args);
    EXPECT_EQ(e.status, c.status) << c.args << "\n" << e.out << e.err;
    EXPECT_NE(e.out.find(c.inOut), std::string::npos) << c.args << "\n" << e.out;
    EXPECT_NE(e.err.find(c.inErr), std::string::npos) << c.args << "\n" << e.err;
    if (c.inOut.empty()) {
      EXPECT_EQ(e.out, "") << c.args;
    }
  }
}

}  // namespace
}  // namespace orvtool
