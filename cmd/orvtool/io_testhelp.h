// Test helper: runs an orvtool command with captured streams.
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

struct Ran {
  int status = 0;
  std::string out, err;
};

// Runs command with captured streams; it finds no port to open or list and
// leaves Ctrl+C alone.
inline Ran Run(CommandFn command, const std::vector<std::string>& args, const std::string& input = "") {
  std::ostringstream out, err;
  std::istringstream in(input);
  const Env env{
      .out = out,
      .err = err,
      .in = in,
      .open =
          [](const serialx::Options&) {
            return std::make_pair(std::unique_ptr<serialx::Port>(), errs::Error::New("no port in this test"));
          },
      .list = [] { return std::make_pair(std::vector<serialports::Port>(), errs::Error()); },
      .capture = nullptr,
  };
  const int st = command(args, env);
  return {st, out.str(), err.str()};
}

using testsupport::TempDir;

inline std::string slurp(const std::string& path) { return testsupport::ReadText(path); }

}  // namespace orvtool::testing
