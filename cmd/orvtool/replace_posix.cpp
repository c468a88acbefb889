/*
 * Replaces an existing regular file by writing the new content to a temporary file in the same
 * folder and renaming that over it. Keeping both in one folder keeps the rename within one file
 * system, and a reader opening the path finds either the old content or the new. A failure before
 * the rename removes the temporary file and leaves the original as it was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "cmd/orvtool/files.h"

namespace orvtool {

namespace {

// Reads errno, so it has to run before any cleanup call that could overwrite it.
errs::Error fail(const std::string& op, const std::string& path) {
  return errs::Error::Wrap(op + " " + path, errs::FromErrno(errno));
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The target must already exist: realpath fails for a missing file and nothing is created.
errs::Error ReplaceAtomically(const std::string& named, std::string_view content) {
  // Through a symbolic link the file it names is replaced, never the link.
  char* resolved = ::realpath(named.c_str(), nullptr);
  if (resolved == nullptr) return fail("resolve", named);
  const std::string path(resolved);
  std::free(resolved);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("stat", path);
  if (!S_ISREG(st.st_mode)) {
    // No system call failed here, so errno is set by hand for fail to report.
    errno = EISDIR;
    if (!S_ISDIR(st.st_mode)) errno = EINVAL;
    return fail("replace", path);
  }
  const std::string folder = folderOf(path);
  const std::size_t slash = path.rfind('/');
  // For /etc/base.cmd the template is /etc/.base.cmd.XXXXXX; mkstemp fills in the X's in place.
  std::string temp = folder + "/." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail("create temporary file in", folder);

  auto abandon = [&](const std::string& op, const std::string& what) {
    errs::Error err = fail(op, what);
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
  };
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      // A signal before anything was written is no failure; the same bytes are tried again.
      if (errno == EINTR) continue;
      return abandon("write", temp);
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file for its owner alone, so the original's mode bits are copied over.
  if (::fchmod(fd, st.st_mode & 07777) != 0) return abandon("chmod", temp);
  // The data must reach the disk before the rename, or a crash could leave the name on an
  // incomplete file.
  if (::fsync(fd) != 0) return abandon("sync", temp);
  if (::close(fd) != 0) {
    errs::Error err = fail("close", temp);
    ::unlink(temp.c_str());
    return err;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    errs::Error err = fail("rename " + temp + " to", path);
    ::unlink(temp.c_str());
    return err;
  }
  // The rename itself lasts only once the folder is on the disk; a failure
  // here leaves a complete file either way, so it is not reported.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace orvtool
