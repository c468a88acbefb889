// Runs an orvtool command in a test with captured streams.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/commands.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace orvtool::testing {

// What a command left behind: its return value and the whole text of both output streams.
struct Ran {
  int status = 0;
  std::string out, err;
};

// Takes the command as a plain function pointer and gives it string streams in place of the
// console. Without input, a command that reads gets end of file at once.
inline Ran Run(int (*command)(const std::vector<std::string>&, const IO&), const std::vector<std::string>& args,
               const std::string& input = "") {
  std::ostringstream out, err;
  std::istringstream in(input);
  const int st = command(args, IO{out, err, in});
  return {st, out.str(), err.str()};
}

using testsupport::TempDir;

inline std::string slurp(const std::string& path) { return testsupport::ReadText(path); }

}  // namespace orvtool::testing
