#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "cmd/orvello-rxsim/pty.h"

namespace rxsim {

std::pair<Pty, errs::Error> OpenPty() {
  Pty p;
  int m = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) return {p, errs::Error::Wrap("posix_openpt", errs::FromErrno(errno))};
  auto fail = [&](const char* what) {
    errs::Error e = errs::Error::Wrap(what, errs::FromErrno(errno));
    ::close(m);
    return std::make_pair(Pty{}, e);
  };
  if (::grantpt(m) != 0) return fail("grantpt");
  if (::unlockpt(m) != 0) return fail("unlockpt");
  const char* name = ::ptsname(m);
  if (name == nullptr) return fail("ptsname");
  p.slavePath = name;

  // Raw mode must be in place before the first byte goes out, or the line
  // discipline would echo and translate it. The setting outlives this fd.
  int s = ::open(name, O_RDWR | O_NOCTTY);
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
  p.master = m;
  return {p, errs::Error()};
}

void WaitSlaveDrained(const Pty& pty, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int s = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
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

errs::Error MakeLink(const std::string& link, const std::string& target) {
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

void RemoveLink(const std::string& link, const std::string& target) {
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) ::unlink(link.c_str());
}

}  // namespace rxsim
