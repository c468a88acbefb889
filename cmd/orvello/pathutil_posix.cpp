/*
 * Opens and reads files through POSIX descriptors and looks up environment variables, handing
 * failures back as errs::Error values beside the result.
 */
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "cmd/orvello/pathutil.h"

namespace orvello {

std::pair<std::unique_ptr<readFile>, errs::Error> readFile::open(const std::string& path) {
  int fd;
  do {
    // Close-on-exec keeps the descriptor out of programs that this process starts with exec.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, errs::Error::Wrap("open " + path, errs::FromErrno(errno))};
  return {std::unique_ptr<readFile>(new readFile(fd, path)), errs::Error()};
}

readFile::~readFile() { ::close(static_cast<int>(handle_)); }

std::pair<std::size_t, errs::Error> readFile::read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    // A count below n is a success too, and 0 means end of file when n is above zero.
    if (got >= 0) return {static_cast<std::size_t>(got), errs::Error()};
    if (errno != EINTR) return {0, errs::Error::Wrap("read " + path_, errs::FromErrno(errno))};
  }
}

std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace orvello
