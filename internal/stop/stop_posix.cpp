// SIGINT and SIGTERM (and SIGHUP for the sources that take it) reach the
// sources through a self-pipe: the handler only writes the signal's number
// (async-signal-safe), a watcher thread reads it and cancels.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "internal/stop/capture.h"

namespace stop::detail {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr unsigned char kQuit = 0;

// Created once and kept for the life of the process: a handler that was
// already running when the capture ended may still write to it, and must not
// hit a closed (or reused) descriptor.
std::atomic<int> pipeRead{-1};
std::atomic<int> pipeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction saved[std::size(kSignals)];
std::thread* watcher = nullptr;
struct sigaction savedHangUp;
bool hangUpTaken = false;

extern "C" void onSignal(int sig) {
  int keep = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  // Full pipe: an earlier byte is still unread, which is as good.
  [[maybe_unused]] ssize_t r = ::write(pipeWrite.load(std::memory_order_relaxed), &b, 1);
  errno = keep;
}

errs::Error setFlags(int fd, int fdFlags, int statusFlags) {
  int f = ::fcntl(fd, F_GETFD);
  if (f < 0 || ::fcntl(fd, F_SETFD, f | fdFlags) < 0) return errs::FromErrno(errno);
  int s = ::fcntl(fd, F_GETFL);
  if (s < 0 || ::fcntl(fd, F_SETFL, s | statusFlags) < 0) return errs::FromErrno(errno);
  return errs::Error();
}

errs::Error ensurePipe() {
  if (pipeRead.load() >= 0) return errs::Error();
  int fds[2];
  if (::pipe(fds) < 0) return errs::FromErrno(errno);
  errs::Error err = setFlags(fds[0], FD_CLOEXEC, O_NONBLOCK);
  if (!err) err = setFlags(fds[1], FD_CLOEXEC, O_NONBLOCK);
  if (err) {
    ::close(fds[0]);
    ::close(fds[1]);
    return err;
  }
  pipeRead.store(fds[0]);
  pipeWrite.store(fds[1]);
  return errs::Error();
}

// Bytes left by an earlier capture's late handler must not cancel this one.
void drain(int fd) {
  unsigned char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

void watch(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    unsigned char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return;
    }
    bool quit = false, signalled = false, hungUp = false;
    for (ssize_t i = 0; i < n; ++i) (buf[i] == kQuit ? quit : buf[i] == SIGHUP ? hungUp : signalled) = true;
    if (signalled) cancelCaptured();
    if (hungUp) cancelHangUp();
    if (quit) return;
  }
}

void wakeWatcher() {
  unsigned char b = kQuit;
  while (::write(pipeWrite.load(), &b, 1) < 0 && errno == EINTR) {
  }
}

struct sigaction handlerAction() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // Restart interrupted calls: the port's blocking read must not fail with
  // EINTR just because the operator pressed Ctrl+C.
  sa.sa_flags = SA_RESTART;
  return sa;
}

}  // namespace

errs::Error installCapture() {
  if (errs::Error err = ensurePipe()) return err;
  int rfd = pipeRead.load();
  drain(rfd);
  try {
    watcher = new std::thread(watch, rfd);
  } catch (const std::system_error& e) {
    return errs::FromErrno(e.code().value());
  }
  const struct sigaction sa = handlerAction();
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], &sa, &saved[i]) < 0) {
      int e = errno;
      while (i-- > 0) ::sigaction(kSignals[i], &saved[i], nullptr);
      wakeWatcher();
      watcher->join();
      delete watcher;
      watcher = nullptr;
      return errs::FromErrno(e);
    }
  }
  return errs::Error();
}

void removeCapture() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &saved[i], nullptr);
  if (watcher != nullptr) {
    wakeWatcher();
    watcher->join();
    delete watcher;
    watcher = nullptr;
  }
}

errs::Error installHangUpCapture() {
  if (::sigaction(SIGHUP, nullptr, &savedHangUp) < 0) return errs::FromErrno(errno);
  // Started under nohup: the operator asked for the run to outlive the terminal.
  if (savedHangUp.sa_handler == SIG_IGN) return errs::Error();
  const struct sigaction sa = handlerAction();
  if (::sigaction(SIGHUP, &sa, nullptr) < 0) return errs::FromErrno(errno);
  hangUpTaken = true;
  return errs::Error();
}

void removeHangUpCapture() {
  if (!hangUpTaken) return;
  ::sigaction(SIGHUP, &savedHangUp, nullptr);
  hangUpTaken = false;
}

}  // namespace stop::detail
