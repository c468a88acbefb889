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

}  // namespace console
