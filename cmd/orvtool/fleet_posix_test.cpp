#include <sys/resource.h>

#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

#include "cmd/orvtool/fleet.h"

namespace orvtool {
namespace {

// Lowers this process's limits, which only a child of the test may do.
int raiseFromLowLimits() {
  rlimit r{};
  r.rlim_cur = 64;
  r.rlim_max = 200;
  if (::setrlimit(RLIMIT_NOFILE, &r) != 0) return 3;
  if (EnsureOpenFiles(150)) return 4;
  ::getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur != 150) return 5;
  const errs::Error err = EnsureOpenFiles(FilesNeeded(256));
  std::cerr << err.Message() << std::endl;
  return err ? 0 : 6;
}

// A soft limit below the need is raised up to the hard one; above the hard
// one the error names both.
TEST(EnsureOpenFiles, RaisesTheSoftLimitOrNamesTheHardOne) {
  EXPECT_EXIT(std::exit(raiseFromLowLimits()), ::testing::ExitedWithCode(0),
              "this batch may need 1088 open files, and this process may open only 150 \\(hard limit 200\\): raise "
              "it \\(ulimit -n\\) or use fewer devices");
}

}  // namespace
}  // namespace orvtool
