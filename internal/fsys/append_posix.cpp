/*
 * Keeps one descriptor in append mode, through which the whole file is read back and bytes are
 * added at its end. Reads carry their own offset, so ReadAll and Append may be called in any order
 * on one object. An open, read or write that a signal interrupts is tried again; another failure
 * returns with the path in front.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "internal/fsys/append.h"

namespace fsys {

std::pair<std::unique_ptr<AppendFile>, errs::Error> AppendFile::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, errs::Error::Wrap("open " + path, errs::FromErrno(errno))};
  return {std::unique_ptr<AppendFile>(new AppendFile(fd, path)), errs::Error()};
}

AppendFile::~AppendFile() { ::close(static_cast<int>(handle_)); }

errs::Error AppendFile::ReadAll(std::string& out) {
  out.clear();
  char buf[64 * 1024];
  for (off_t at = 0;;) {
    // pread leaves the descriptor's own position alone, so each ReadAll starts again at byte 0.
    const ssize_t n = ::pread(static_cast<int>(handle_), buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::Error::Wrap("read " + path_, errs::FromErrno(errno));
    }
    if (n == 0) return {};
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

errs::Error AppendFile::Append(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  // Only a full disk makes a write to a file short; the rest then follows.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::Error::Wrap("write " + path_, errs::FromErrno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // Reached for empty bytes too, so an empty Append still syncs the file.
  if (::fsync(fd) != 0) return errs::Error::Wrap("sync " + path_, errs::FromErrno(errno));
  return {};
}

}  // namespace fsys
