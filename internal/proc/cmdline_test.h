// Command lines and the arguments the Windows system splitter gives for them,
// shared by the portable test of splitCommandLine and the Windows test that
// compares it with the system's own splitter.
#pragma once

#include <string>
#include <vector>

namespace proc {

struct SplitCase {
  std::string line;
  std::vector<std::string> want;
};

const std::vector<SplitCase>& SplitCases();

}  // namespace proc
