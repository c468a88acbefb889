// Test support, POSIX only: a child process that runs while the test talks to
// it, its output in files the test reads as it goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Where a child's standard input and output come from, when not the defaults
// (input from the null device, output to a file the test reads).
struct Stdio {
  static constexpr int kDefault = -1;
  static constexpr int kClosed = -2;
  int in = kDefault;   // or a descriptor of the test's to take as input
  int out = kDefault;  // or a descriptor of the test's to write to
  int err = kDefault;  // the same for standard error
  std::string cwd;     // empty: the test's own
};

class Child {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts argv (argv[0] is the program's path) with standard input empty and
  // standard output and error in dir/name.out and dir/name.err, unless `io`
  // says otherwise. SIGINT and SIGTERM reach it with their default action
  // whatever the test runner set.
  Child(const std::vector<std::string>& argv, const std::filesystem::path& dir, const std::string& name,
        const Stdio& io = {});
  // Kills a child that is still running.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  std::string Out() const;
  std::string Err() const;
  void Signal(int sig);
  // Whether it has not ended yet; once it has, Wait returns its status at once.
  bool Running();

  // Waits until standard output contains text; false after the limit.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The exit status (128+signal), or -1 when it did not end in time (it is
  // then killed).
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  Clock::time_point EndedAt() const { return endedAt_; }

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_, err_;
  bool done_ = false;
  int status_ = -1;
  Clock::time_point endedAt_{};
};

// The device of a receiver simulator started as a child: waits for its
// "device: PATH" line; empty when none came in time.
std::string SimulatorDevice(Child& sim);

}  // namespace testsupport
