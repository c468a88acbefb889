#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "internal/console/console.h"

namespace {

// Standard input replaced by a pipe holding `data`, for the life of the guard.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& data) : saved_(dup(STDIN_FILENO)) {
    int fds[2];
    if (pipe(fds) != 0) return;
    ok_ = write(fds[1], data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }
  ~StdinFrom() {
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
  StdinFrom in(sent);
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
  const bool ok = console::ReadStdin(buf, sizeof buf, n);
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_FALSE(ok);
}

}  // namespace
