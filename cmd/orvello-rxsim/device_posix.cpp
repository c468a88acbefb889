#include <fcntl.h>
#include <poll.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cmd/orvello-rxsim/device.h"
#include "internal/serialx/speed_posix.h"

namespace rxsim {
namespace {

// Makes `link` a symlink to target, replacing an older symlink there.
errs::Error makeLink(const std::string& link, const std::string& target) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return errs::Error::New(link + " exists and is not a symlink");
    if (::unlink(link.c_str()) != 0) return errs::Error::Wrap("remove old link " + link, errs::FromErrno(errno));
  }
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return errs::Error::Wrap("symlink " + link, errs::FromErrno(errno));
  }
  return errs::Error();
}

// Removes `link` if it still points to target: another simulator may have
// taken the name over since.
void removeLink(const std::string& link, const std::string& target) {
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) ::unlink(link.c_str());
}

}  // namespace

std::pair<std::unique_ptr<Device>, errs::Error> Device::Open(std::string link) {
  std::unique_ptr<Device> d(new Device(std::move(link)));
  if (errs::Error e = d->openPty()) return {nullptr, errs::Error::Wrap("open pseudo-terminal", e)};
  if (!d->link_.empty()) {
    if (errs::Error e = makeLink(d->link_, d->path_)) {
      d->link_.clear();  // not ours to remove
      return {nullptr, errs::Error::Wrap("-link", e)};
    }
  }
  return {std::move(d), errs::Error()};
}

Device::~Device() { Vanish(); }

errs::Error Device::openPty() {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) return errs::Error::Wrap("posix_openpt", errs::FromErrno(errno));
  auto fail = [m](const char* what) {
    errs::Error e = errs::Error::Wrap(what, errs::FromErrno(errno));
    ::close(m);
    return e;
  };
  if (::grantpt(m) != 0) return fail("grantpt");
  if (::unlockpt(m) != 0) return fail("unlockpt");
  const char* name = ::ptsname(m);
  if (name == nullptr) return fail("ptsname");
  std::string path = name;

  // Raw mode must be in place before the first byte goes out, or the line
  // discipline would echo and translate it. The setting outlives this fd.
  int s = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  if (s < 0) return fail("open slave");
  termios t{};
  if (::tcgetattr(s, &t) != 0) {
    ::close(s);
    return fail("tcgetattr");
  }
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(s, TCSANOW, &t) != 0) {
    ::close(s);
    return fail("tcsetattr");
  }
  ::close(s);

  int flags = ::fcntl(m, F_GETFL);
  if (flags < 0 || ::fcntl(m, F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl");
  ::fcntl(m, F_SETFD, FD_CLOEXEC);
  master_ = m;
  path_ = std::move(path);
  held_ = 0;
  watch();
  return errs::Error();
}

// The master's hang-up is a state, looked at between turns: a program that
// opens the device and closes it again in between leaves no trace there.
// The kernel reports every open and last close of the slave to a watch, in
// order, so none is missed. Without one (not Linux, or no watch to be had)
// the hang-up alone tells.
void Device::watch() {
#if defined(__linux__)
  const int w = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w < 0) return;
  // Set up after the raw-mode look above, so that it is not counted.
  if (::inotify_add_watch(w, path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    ::close(w);
    return;
  }
  watch_ = w;
#endif
}

void Device::unwatch() {
  if (watch_ >= 0) ::close(watch_);
  watch_ = -1;
}

// Counts the opens and last closes reported since the last look into held_,
// noting each time it left and came back to none.
void Device::readWatch(Taken& got, bool hungUpNow) {
#if defined(__linux__)
  alignas(inotify_event) char buf[4096];
  while (watch_ >= 0) {
    const ssize_t n = ::read(watch_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing more (EAGAIN)
    for (ssize_t at = 0; at < n;) {
      inotify_event ev{};
      std::memcpy(&ev, buf + at, sizeof ev);
      at += static_cast<ssize_t>(sizeof ev + ev.len);
      if ((ev.mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: the state is what the master says now.
        held_ = hungUpNow ? 0 : 1;
      } else if ((ev.mask & IN_IGNORED) != 0) {
        unwatch();  // the device node went: the hang-up tells from here on
        return;
      } else if ((ev.mask & IN_OPEN) != 0) {
        if (held_++ == 0) got.opened = true;
      } else if ((ev.mask & IN_CLOSE) != 0 && held_ > 0) {
        if (--held_ == 0) got.closed = true;
      }
    }
  }
#else
  (void)got;
  (void)hungUpNow;
#endif
}

errs::Error Device::Preload(std::span<const std::uint8_t> bytes) {
  // The pty keeps what the master writes until the slave side reads it.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errs::FromErrno(errno);
    done += static_cast<std::size_t>(n);
  }
  return errs::Error();
}

std::size_t Device::Flush() {
  std::size_t done = 0;
  while (master_ >= 0 && done < pending_.size()) {
    const ssize_t n = ::write(master_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // full (EAGAIN) or nobody there (EIO): Take sorts the latter out
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
  return done;
}

std::size_t Device::DropPending() {
  const std::size_t n = pending_.size();
  pending_.clear();
  return n;
}

Device::Taken Device::Take(const std::function<void(std::span<const std::uint8_t>)>& sink) {
  Taken got;
  if (master_ < 0) {
    got.hungUp = true;  // nobody can have a device open that is not there
    return got;
  }
  pollfd st{master_, POLLIN, 0};
  ::poll(&st, 1, 0);
  got.hungUp = (st.revents & POLLHUP) != 0;
  if (watch_ >= 0) {
    readWatch(got, got.hungUp);
    // The watch's count, not the master's hang-up: the kernel reports a
    // last close before it marks the master hung up.
    if (watch_ >= 0) got.hungUp = held_ == 0;
  }
  std::uint8_t buf[4096];
  while ((st.revents & POLLIN) != 0) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      got.data = true;
      sink(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EIO && watch_ < 0) got.hungUp = true;
    break;
  }
  return got;
}

std::int64_t Device::ProgramSpeed() const {
  // A pseudo-terminal keeps what the program set on its side, and the master
  // reads the same settings.
  std::int64_t rate = 0;
  if (master_ < 0 || serialx::detail::LineSpeed(master_, &rate) != 0) return 0;
  return rate;
}

void Device::WaitDrained(std::chrono::milliseconds limit) const {
  if (master_ < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // This look counts as a holder on the watch too; it is only taken while
  // the device is about to go.
  int s = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (s < 0) {
    // Held exclusively by its user: give the reader a moment instead.
    std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(200)));
    return;
  }
  // Bytes reach the slave's queue a little after the master write returns, so
  // one empty look proves nothing: it has to stay empty for a while.
  int emptyLooks = 0;
  while (emptyLooks < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int queued = 0;
    if (::ioctl(s, FIONREAD, &queued) != 0) break;
    emptyLooks = queued == 0 ? emptyLooks + 1 : 0;
  }
  ::close(s);
}

std::size_t Device::Vanish() {
  if (master_ >= 0) {
    // The link goes first: a program that sees the device gone and looks
    // again must not find the old path under the link.
    if (!link_.empty()) removeLink(link_, path_);
    unwatch();
    ::close(master_);
    master_ = -1;
    path_.clear();
  }
  return DropPending();
}

errs::Error Device::Return() {
  if (master_ >= 0) return errs::Error();
  if (errs::Error e = openPty()) return errs::Error::Wrap("open pseudo-terminal", e);
  if (!link_.empty()) {
    if (errs::Error e = makeLink(link_, path_)) return errs::Error::Wrap("-link", e);
  }
  return errs::Error();
}

}  // namespace rxsim
