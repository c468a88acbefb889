// Test support: running a program as a child process and collecting what it
// printed. Platform parts in child_posix.cpp and child_win32.cpp.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, 128+signal on POSIX; -1 when it could not start
};

// Runs `program` with `argv0` as its program name and `args` after it, with
// empty standard input, and collects both outputs. A child still running
// after `limit` is killed; the limit only guards against a hang.
ProcessResult RunProgram(const std::string& program, const std::string& argv0, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace testsupport
