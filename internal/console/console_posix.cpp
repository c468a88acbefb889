#include <cerrno>
#include <unistd.h>

#include "internal/console/console.h"

namespace console {
namespace {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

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
    if (errno != EINTR) return false;
  }
}

}  // namespace console
