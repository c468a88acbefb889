#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "internal/sendrun/fleet.h"

namespace sendrun {
namespace {

// The size of this process's descriptor table where the system tells it
// (Linux), else 0.
std::size_t descriptorTable() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("FDSize:")) return std::stoul(line.substr(7));
  }
  return 0;
}

// Lowers this process's limits, which only a child of the test may do.
int raiseFromLowLimits() {
  rlimit r{};
  // The descriptor table is grown at once, before a batch's threads would
  // each grow it in turn.
  if (const std::size_t table = descriptorTable();
      table != 0 && ::getrlimit(RLIMIT_NOFILE, &r) == 0 && (r.rlim_max == RLIM_INFINITY || r.rlim_max >= 4 * table)) {
    if (EnsureOpenFiles(4 * table)) return 7;
    if (descriptorTable() < 4 * table) return 8;
  }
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

// A soft limit below the need is raised up to the hard one, with room for
// that many descriptors; above the hard one the error names both.
TEST(EnsureOpenFiles, RaisesTheSoftLimitOrNamesTheHardOne) {
  EXPECT_EXIT(std::exit(raiseFromLowLimits()), ::testing::ExitedWithCode(0),
              "this batch may need 1088 open files, and this process may open only 150 \\(hard limit 200\\): raise "
              "it \\(ulimit -n\\) or use fewer devices");
}

}  // namespace
}  // namespace sendrun
