#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "internal/console/console.h"

namespace {

// Standard input replaced by a pipe holding `data`, for the life of the guard.
class stdinFrom {
 public:
  explicit stdinFrom(const std::string& data) : saved_(dup(STDIN_FILENO)) {
    int fds[2];
    if (pipe(fds) != 0) return;
    ok_ = write(fds[1], data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }
  ~stdinFrom() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  bool ok() const { return ok_; }

 private:
  int saved_;
  bool ok_ = false;
};

TEST(ConsoleInput, BytesPassUnchangedAndTheStreamSeesLinesThenTheEnd) {
  const std::string sent = "3\n\xe4\xb8\xad\xff.cmd";
  stdinFrom in(sent);
  ASSERT_TRUE(in.ok());
  std::string line;
  ASSERT_TRUE(std::getline(console::In(), line));
  EXPECT_EQ(line, "3");
  std::getline(console::In(), line);
  EXPECT_EQ(line, "\xe4\xb8\xad\xff.cmd");
  EXPECT_TRUE(console::In().eof());
  EXPECT_FALSE(console::In().bad());
}

TEST(ConsoleInput, AClosedInputIsAFailureNotAnEnd) {
  const int saved = dup(STDIN_FILENO);
  close(STDIN_FILENO);
  char buf[8];
  std::size_t n = 0;
  // The read fails with EBADF, which is neither retried nor waited on, so the result is false; an
  // end would give true with n == 0.
  const bool ok = console::ReadStdin(buf, sizeof buf, n);
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_FALSE(ok);
}

TEST(ConsoleInput, ANonBlockingInputIsWaitedFor) {
  const int saved = dup(STDIN_FILENO);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  std::thread late([w = fds[1]] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    [[maybe_unused]] ssize_t r = write(w, "2\n", 2);
    close(w);
  });
  char buf[8];
  std::size_t n = 0;
  const bool ok = console::ReadStdin(buf, sizeof buf, n);
  late.join();
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(buf, n), "2\n");
}

TEST(StandardStreams, MissingOnesAreTheNullDeviceAndNothingElseTakesTheirPlace) {
  const pid_t pid = fork();
  if (pid == 0) {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    console::OpenStandardStreams();
    int fds[2];
    // Descriptors 0 to 2 are all taken by now, so the pipe must get 3 or higher; a lower number
    // means a standard slot stayed free.
    if (pipe(fds) != 0 || fds[0] <= STDERR_FILENO) _exit(1);
    struct stat in {
    }, out{}, null{};
    if (fstat(STDIN_FILENO, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0 || stat("/dev/null", &null) != 0) _exit(2);
    if (in.st_rdev != null.st_rdev || out.st_rdev != null.st_rdev) _exit(3);
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
