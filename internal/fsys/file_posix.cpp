/*
 * Reads and writes files through POSIX descriptors: Open hands the descriptor to an object whose
 * destructor closes it, and opens, reads and writes interrupted by a signal are repeated. Opening
 * for output leaves the old content in place; the first Write empties a regular file, and later
 * ones continue where the last stopped.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/fsys/file.h"

namespace fsys {

std::pair<std::unique_ptr<InputFile>, errs::Error> InputFile::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, errs::Error::Wrap("open " + path, errs::FromErrno(errno), Fault::kOpen)};
  return {std::unique_ptr<InputFile>(new InputFile(fd, path)), errs::Error()};
}

InputFile::~InputFile() { ::close(static_cast<int>(handle_)); }

std::pair<std::size_t, errs::Error> InputFile::Read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return {static_cast<std::size_t>(got), errs::Error()};
    if (errno != EINTR) return {0, errs::Error::Wrap("read " + path_, errs::FromErrno(errno), Fault::kRead)};
  }
}

std::pair<std::unique_ptr<OutputFile>, errs::Error> OutputFile::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, errs::Error::Wrap("open " + path, errs::FromErrno(errno), Fault::kOpen)};
  return {std::unique_ptr<OutputFile>(new OutputFile(fd, path)), errs::Error()};
}

OutputFile::~OutputFile() { ::close(static_cast<int>(handle_)); }

errs::Error OutputFile::Write(const char* buf, std::size_t n) {
  const int fd = static_cast<int>(handle_);
  // Runs before n is looked at, so a first call with n of 0 empties the file too.
  if (!emptied_) {
    // A device or a pipe has nothing to empty (and refuses the call).
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) < 0) {
      return errs::Error::Wrap("write " + path_, errs::FromErrno(errno));
    }
    // Not reached when the emptying fails, so the next Write tries it again before any byte goes
    // out.
    emptied_ = true;
  }
  while (n > 0) {
    const ssize_t put = ::write(fd, buf, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errs::Error::Wrap("write " + path_, errs::FromErrno(errno));
    }
    // If the system takes 3 of 10 bytes, the next round offers the other 7 from buf + 3.
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return errs::Error();
}

}  // namespace fsys
