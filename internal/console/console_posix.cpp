#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "internal/console/console.h"

namespace console {
namespace {

// A caller may hand the process a stream in non-blocking mode: a full or an
// empty stream then means "not yet", and the wait happens here instead.
void waitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        waitReady(fd, POLLOUT);
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void OpenStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is taken, which is fd itself: every lower one is open by now.
    const int got = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

bool WriteStdout(std::string_view bytes) { return writeAll(STDOUT_FILENO, bytes); }
bool WriteStderr(std::string_view bytes) { return writeAll(STDERR_FILENO, bytes); }

bool ReadStdin(char* buf, std::size_t cap, std::size_t& n) {
  n = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buf, cap);
    if (got >= 0) {
      n = static_cast<std::size_t>(got);
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitReady(STDIN_FILENO, POLLIN);
      continue;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace console
