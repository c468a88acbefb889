#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "internal/fsys/file.h"

namespace fsys {

std::pair<std::unique_ptr<InputFile>, errs::Error> InputFile::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, errs::Error::Wrap("open " + path, errs::FromErrno(errno))};
  return {std::unique_ptr<InputFile>(new InputFile(fd, path)), errs::Error()};
}

InputFile::~InputFile() { ::close(static_cast<int>(handle_)); }

std::pair<std::size_t, errs::Error> InputFile::Read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return {static_cast<std::size_t>(got), errs::Error()};
    if (errno != EINTR) return {0, errs::Error::Wrap("read " + path_, errs::FromErrno(errno))};
  }
}

}  // namespace fsys
