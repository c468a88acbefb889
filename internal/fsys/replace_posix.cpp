#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/fsys/replace.h"
#include "internal/text/format.h"

namespace fsys {

namespace {

errs::Error fail(const std::string& op, const std::string& path) {
  return errs::Error::Wrap(op + " " + path, errs::FromErrno(errno));
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, std::string_view bytes, off_t at) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The file's whole content through fd, from its start.
bool readAll(int fd, std::string& out) {
  out.clear();
  char buf[64 * 1024];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

// Removes our own temporary files for `base` left by a run that was killed.
// A live run holds a lock on its temporary file, so only dead runs' files
// are taken.
void removeLeftovers(const std::string& folder, const std::string& base) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!IsReplaceTemp(base, name)) continue;
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
}

errs::Error refuse(const std::string& why, Fault kind) { return errs::Error::New(why, kind); }

errs::Error changedSinceRead() {
  return refuse("the file changed after it was read; nothing was written", Fault::kChangedSinceRead);
}

// Writes only the bytes that differ, into the file itself: its name, links,
// owner and permissions stay as they are. The length never changes, so an
// interruption leaves some checksums fixed and the others as they were.
errs::Error writeInPlace(const std::string& path, std::string_view original, std::string_view content) {
  if (original.size() != content.size()) {
    return refuse("an in-place write must keep the file's length", Fault::kLengthChanges);
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("open", path);
  std::string now;
  errs::Error err;
  if (!readAll(fd, now)) {
    err = fail("read", path);
  } else if (now != original) {
    err = changedSinceRead();
  } else {
    for (const auto& [at, n] : ChangedRuns(original, content)) {
      if (!writeAll(fd, content.substr(at, n), static_cast<off_t>(at))) {
        err = fail("write", path);
        break;
      }
    }
    if (!err && ::fsync(fd) != 0) err = fail("sync", path);
  }
  ::close(fd);
  return err;
}

// A rename lasts only once its folder is on the disk; a failure here leaves
// a complete file either way, so it is not reported.
void syncFolder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

errs::Error ReplaceContent(const std::string& named, std::string_view original, std::string_view content,
                           const ReplaceMode& mode) {
  // Through a symbolic link the file it names is replaced, never the link.
  char* resolved = ::realpath(named.c_str(), nullptr);
  if (resolved == nullptr) return fail("resolve", named);
  const std::string path(resolved);
  std::free(resolved);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("stat", path);
  if (!S_ISREG(st.st_mode)) {
    errno = EISDIR;
    if (!S_ISDIR(st.st_mode)) errno = EINVAL;
    return fail("replace", path);
  }
  // Root may write any file, so the mode is asked first: a file nobody may
  // write was made so on purpose.
  if ((st.st_mode & 0222) == 0) {
    return refuse(text::Sprintf("the file is read-only (mode %04o)", static_cast<unsigned>(st.st_mode & 07777)),
                  Fault::kReadOnly);
  }
  if (::access(path.c_str(), W_OK) != 0) {
    return refuse("you may not write the file: " + errs::FromErrno(errno).Message(), Fault::kNotPermitted);
  }
  if (st.st_nlink > 1 && !mode.inPlace) {
    return refuse(text::Sprintf("the file has %llu hard links", static_cast<unsigned long long>(st.st_nlink)),
                  Fault::kHardLinks);
  }
  const std::string folder = folderOf(path);
  const std::string base = baseOf(path);
  removeLeftovers(folder, base);
  if (mode.inPlace) return writeInPlace(path, original, content);

  std::string temp = folder + "/" + ReplaceTempPrefix(base) + "XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    // A folder closed to new files can still hold a file open to writes.
    if (errno == EACCES) {
      return errs::Error::Wrap("create temporary file in " + folder, errs::FromErrno(EACCES), Fault::kFolderClosed);
    }
    return fail("create temporary file in", folder);
  }
  // Held until the end, so that another run's clean-up leaves this file alone.
  ::flock(fd, LOCK_EX | LOCK_NB);

  auto abandon = [&](errs::Error err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
  };
  if (!writeAll(fd, content, 0)) return abandon(fail("write", temp));
  if (::fchmod(fd, st.st_mode & 07777) != 0) return abandon(fail("chmod", temp));
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return abandon(fail("stat", temp));
  if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    return abandon(refuse(text::Sprintf("could not keep the owner and group (uid %u, gid %u): %s",
                                        static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                                        errs::FromErrno(errno).Message().c_str()),
                          Fault::kOwnerNotKept));
  }
  // A chown by root clears the set-id bits; they are the file's as well.
  if ((st.st_mode & 06000) != 0 && ::fchmod(fd, st.st_mode & 07777) != 0) return abandon(fail("chmod", temp));
  if (::fsync(fd) != 0) return abandon(fail("sync", temp));

  // The last look before the rename: what another program wrote since the
  // file was read would otherwise be lost.
  const int check = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (check < 0) return abandon(fail("open", path));
  std::string now;
  struct stat again {};
  const bool readOK = readAll(check, now) && ::fstat(check, &again) == 0;
  const int readErrno = errno;
  ::close(check);
  if (!readOK) {
    errno = readErrno;
    return abandon(fail("read", path));
  }
  if (now != original || again.st_ino != st.st_ino || again.st_dev != st.st_dev) return abandon(changedSinceRead());

  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(fail("rename " + temp + " to", path));
  // The data reached the disk with fsync; a late close error changes nothing.
  ::close(fd);
  syncFolder(folder);
  return {};
}

namespace {

// The mode open(2) would give a new file, read without umask(2)'s
// set-and-restore, which would race a batch's threads opening their ports.
mode_t newFileMode() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned int m = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "Umask: %o", &m) == 1) {
        mask = static_cast<mode_t>(m);
        break;
      }
    }
    std::fclose(f);
  }
  return 0666 & ~mask;
}

}  // namespace

errs::Error WriteFileAtomically(const std::string& path, std::string_view content) {
  const std::string folder = folderOf(path);
  const std::string base = baseOf(path);
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return fail("write", path);
  }
  removeLeftovers(folder, base);
  std::string temp = folder + "/" + ReplaceTempPrefix(base) + "XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail("create temporary file beside", path);
  ::flock(fd, LOCK_EX | LOCK_NB);
  auto abandon = [&](errs::Error err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
  };
  if (!writeAll(fd, content, 0)) return abandon(fail("write", temp));
  // mkstemp makes the file for its owner only; a new report gets what any
  // new file of the user's would.
  if (::fchmod(fd, exists ? st.st_mode & 07777 : newFileMode()) != 0) return abandon(fail("chmod", temp));
  if (::fsync(fd) != 0) return abandon(fail("sync", temp));
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(fail("rename " + temp + " to", path));
  ::close(fd);
  syncFolder(folder);
  return {};
}

errs::Error CheckWritable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return fail("write", path);
  }
  const std::string folder = folderOf(path);
  std::string probe = folder + "/" + ReplaceTempPrefix(baseOf(path)) + "XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return fail("create temporary file beside", path);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  const bool hasA = ::stat(a.c_str(), &sa) == 0;
  const bool hasB = ::stat(b.c_str(), &sb) == 0;
  if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (hasA || hasB || baseOf(a) != baseOf(b)) return false;
  struct stat fa {
  }, fb{};
  return ::stat(folderOf(a).c_str(), &fa) == 0 && ::stat(folderOf(b).c_str(), &fb) == 0 && fa.st_dev == fb.st_dev &&
         fa.st_ino == fb.st_ino;
}

}  // namespace fsys
