/*
 * Implements the port on a POSIX terminal device with a non-blocking descriptor and poll.
 * OpenDevice opens the device, checks that it is a terminal, locks it, sets the line mode and
 * creates a pipe, then hands the three descriptors to a posixPort. Reads and blocked writes poll
 * the device together with the pipe, so one byte written by Close wakes them. The operations on
 * the device hold an InUse scope, and Close waits for these to end before it closes the
 * descriptors.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>

#include "internal/serialx/backend.h"
#include "internal/serialx/serialx.h"
#include "internal/serialx/speed_posix.h"

namespace serialx {
namespace {

using Clock = std::chrono::steady_clock;

// Gives the system's speed code for a rate. The larger rates depend on which codes the platform
// defines; with no entry the caller sets the rate as a plain number.
std::optional<speed_t> standardSpeed(std::int64_t rate) {
  struct entry {
    std::int64_t rate;
    speed_t code;
  };
  static constexpr entry kTable[] = {
      {50, B50},           {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
      {300, B300},         {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
      {9600, B9600},       {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
      {460800, B460800},
#endif
#ifdef B500000
      {500000, B500000},
#endif
#ifdef B576000
      {576000, B576000},
#endif
#ifdef B921600
      {921600, B921600},
#endif
#ifdef B1000000
      {1000000, B1000000},
#endif
#ifdef B1152000
      {1152000, B1152000},
#endif
#ifdef B1500000
      {1500000, B1500000},
#endif
#ifdef B2000000
      {2000000, B2000000},
#endif
#ifdef B2500000
      {2500000, B2500000},
#endif
#ifdef B3000000
      {3000000, B3000000},
#endif
#ifdef B3500000
      {3500000, B3500000},
#endif
#ifdef B4000000
      {4000000, B4000000},
#endif
  };
  for (const entry& e : kTable) {
    if (e.rate == rate) return e.code;
  }
  return std::nullopt;
}

// Raw 8N1 with the receiver on and no flow control or translation of any kind.
void makeRaw(termios& t) {
  // These three are cleared whole, which turns off echo, line editing, signal characters and
  // newline translation. c_cflag is changed bit by bit instead, to keep its other settings.
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CRTSCTS
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
#ifdef CMSPAR
  t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  // With the descriptor non-blocking these only decide when poll reports input.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

errs::Error configureLine(int fd, std::int64_t rate) {
  termios t{};
  if (tcgetattr(fd, &t) < 0) return MakeError(Kind::kInvalidPort);
  makeRaw(t);
  const std::optional<speed_t> code = standardSpeed(rate);
  if (code && (cfsetispeed(&t, *code) < 0 || cfsetospeed(&t, *code) < 0)) {
    return MakeError(Kind::kInvalidPort);
  }
  if (tcsetattr(fd, TCSANOW, &t) < 0) return MakeError(Kind::kInvalidPort);
  // Must follow tcsetattr: t still carries the speed read at the top, which would replace an
  // arbitrary rate set earlier. A rate of 9600 has a code and never gets here; 250000 has none and
  // does.
  if (!code && detail::SetArbitrarySpeed(fd, rate) != 0) return MakeError(Kind::kInvalidPort);
  return errs::Error();
}

errs::Error openErrno(int err) {
  switch (err) {
    case EBUSY:
      return MakeError(Kind::kBusy);
    case ENOENT:
      return MakeError(Kind::kNotFound);
    case EACCES:
    case EPERM:
      return MakeError(Kind::kPermissionDenied);
    default:
      return errs::FromErrno(err);
  }
}

bool setNonBlockingCloexec(int fd) {
  const int fl = fcntl(fd, F_GETFL);
  // The existing status flags are kept. Evaluation stops at the first failure, so errno still
  // tells the reason when OpenDevice reads it.
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) >= 0;
}

// Milliseconds for poll, rounded up so a wait never ends before its deadline.
int pollMillis(Clock::duration left) {
  // 0.3 ms becomes 1, not 0, which would make the loop in Read spin until its deadline. The
  // longest time-out, 4294967294 ms, is cut to 2147483647, and Read polls again for what is left.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Owns the three descriptors from construction until Close, which the destructor also calls; a
// second Close does nothing.
class posixPort final : public Port {
 public:
  posixPort(int fd, int wakeRead, int wakeWrite) : fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}
  ~posixPort() override { Close(); }

  errs::Error Read(std::span<std::uint8_t> buf, std::size_t& n) override {
    n = 0;
    detail::InUse::Scope use(inUse_);
    if (!use) return errs::FromErrno(EBADF);
    // A zero-length read returns 0, which the code below would report as a lost device.
    if (buf.empty()) return errs::Error();

    const auto timeout = std::chrono::nanoseconds(timeoutNs_.load());
    const bool bounded = timeout > std::chrono::nanoseconds::zero();
    // A fixed deadline, so interrupted or shortened polls do not lengthen the wait. The time-out
    // is loaded once, and a change made meanwhile counts from the next Read.
    const Clock::time_point deadline = bounded ? Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout)
                                               : Clock::time_point::max();
    for (;;) {
      int ms = -1;
      if (bounded) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return errs::Error();
        ms = pollMillis(left);
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      const int r = poll(fds, 2, ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        return errs::FromErrno(errno);
      }
      // Checked before the device, so closing wins even when input is waiting.
      if (fds[1].revents != 0) return MakeError(Kind::kClosed);
      // Reached when poll timed out; the deadline check at the top of the loop then decides
      // whether to return with n at 0.
      if (fds[0].revents == 0) continue;

      // The read comes before the hang-up flags are looked at, so bytes that arrived before a
      // hang-up are still delivered.
      const ssize_t got = ::read(fd_, buf.data(), buf.size());
      if (got > 0) {
        n = static_cast<std::size_t>(got);
        return errs::Error();
      }
      // A device that went away must read as an error: an end-of-stream would
      // be retried by the caller and spin forever.
      if (got == 0) return errs::FromErrno(EIO);
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errs::FromErrno(errno);
      // Nothing was read although poll woke for a hang-up or error; polling again would return at
      // once, without end.
      if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return errs::FromErrno(EIO);
    }
  }

  errs::Error Write(std::span<const std::uint8_t> buf, std::size_t& n) override {
    n = 0;
    detail::InUse::Scope use(inUse_);
    if (!use) return errs::FromErrno(EBADF);
    bool hangup = false;
    while (n < buf.size()) {
      // Tries to write first and polls only when the device is full. If 60 of 100 bytes are taken,
      // n is 60 and the next turn offers the other 40. On failure n still tells how many were
      // accepted.
      const ssize_t w = ::write(fd_, buf.data() + n, buf.size() - n);
      if (w > 0) {
        n += static_cast<std::size_t>(w);
        continue;
      }
      if (w == 0) return errs::FromErrno(EIO);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errs::FromErrno(errno);
      if (hangup) return errs::FromErrno(EIO);

      pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
      // Waits without a limit, as the read time-out does not apply here; room in the device, a
      // hang-up or Close ends it.
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return errs::FromErrno(errno);
      }
      if (fds[1].revents != 0) return MakeError(Kind::kClosed);
      // One more write tells the reason of a hang-up; a second refusal ends it.
      hangup = (fds[0].revents & POLLOUT) == 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return errs::Error();
  }

  errs::Error SetReadTimeout(std::chrono::nanoseconds t) override {
    detail::InUse::Scope use(inUse_);
    if (!use) return errs::FromErrno(EBADF);
    if (auto err = detail::CheckReadTimeout(t)) return err;
    // Zero is the stored form of "no time-out", so negative values are folded into it.
    timeoutNs_.store(t > std::chrono::nanoseconds::zero() ? t.count() : 0);
    return errs::Error();
  }

  errs::Error DiscardInput() override {
    detail::InUse::Scope use(inUse_);
    if (!use) return errs::FromErrno(EBADF);
    if (tcflush(fd_, TCIFLUSH) < 0) return errs::FromErrno(errno);
    return errs::Error();
  }

  errs::Error SetDTR(bool level) override { return setModemLine(TIOCM_DTR, level); }
  errs::Error SetRTS(bool level) override { return setModemLine(TIOCM_RTS, level); }

  errs::Error Close() override {
    // Later calls return at once without an error, even while the first is still waiting below.
    if (!inUse_.StartClose()) return errs::Error();
    // The pipe stays readable from now on, so every poll in flight returns.
    const char wake = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite_, &wake, 1);
    // The wake byte has to be written before this wait, or a read without a time-out might never
    // end. The descriptors are closed after it, so no operation can use a number the system has
    // given to another file.
    inUse_.AwaitIdle();
    const int r = ::close(fd_);
    // Saved before the two closes below can overwrite errno.
    const int closeErr = errno;
    ::close(wakeRead_);
    ::close(wakeWrite_);
    if (r < 0 && closeErr != EINTR) return errs::FromErrno(closeErr);
    return errs::Error();
  }

 private:
  errs::Error setModemLine(int line, bool level) {
    detail::InUse::Scope use(inUse_);
    if (!use) return errs::FromErrno(EBADF);
    int bits = line;
    // The request sets or clears just the bits given, so changing DTR leaves RTS as it was.
    if (ioctl(fd_, level ? TIOCMBIS : TIOCMBIC, &bits) == 0) return errs::Error();
    // Pseudo-terminals and some adapters have no modem lines at all.
    if (errno == EINVAL || errno == ENOTTY) return errs::Error();
    return MakeError(Kind::kBusy, errs::FromErrno(errno));
  }

  const int fd_;
  const int wakeRead_;
  const int wakeWrite_;
  // Atomic because SetReadTimeout may run in one thread while Read loads the value in another.
  std::atomic<std::int64_t> timeoutNs_{0};

  detail::InUse inUse_;
};

}  // namespace

namespace detail {

std::pair<std::unique_ptr<Port>, errs::Error> OpenDevice(const Options& opts) {
  // O_NOCTTY keeps the device from becoming the program's controlling terminal; O_NONBLOCK keeps
  // open from waiting for a carrier and stays on for Read and Write.
  const int fd = ::open(opts.Device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {nullptr, openErrno(errno)};
  auto fail = [fd](errs::Error err) {
    ::close(fd);
    return std::pair<std::unique_ptr<Port>, errs::Error>{nullptr, std::move(err)};
  };

  termios probe{};
  // Just the success of the call matters: it fails for anything that is not a terminal, such as a
  // plain file, before the lock or the settings are touched.
  if (tcgetattr(fd, &probe) < 0) return fail(MakeError(Kind::kInvalidPort));
  // flock keeps out other processes and other opens in this one, and the
  // kernel drops it with the last descriptor, however the process ends. The
  // tty's own exclusive flag (TIOCEXCL) is not used: it outlives a process
  // that is killed or ends without closing, and would leave the device busy
  // for every program after it.
  if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
    const int err = errno;
    return fail(err == EWOULDBLOCK ? MakeError(Kind::kBusy) : errs::FromErrno(err));
  }
  if (auto err = configureLine(fd, opts.BaudRate)) return fail(err);

  int wake[2];
  if (pipe(wake) < 0) return fail(errs::FromErrno(errno));
  if (!setNonBlockingCloexec(wake[0]) || !setNonBlockingCloexec(wake[1])) {
    const int err = errno;
    ::close(wake[0]);
    ::close(wake[1]);
    return fail(errs::FromErrno(err));
  }
  // From here the port owns the descriptors; until now each failing step had to close what was
  // already open.
  return {std::make_unique<posixPort>(fd, wake[0], wake[1]), errs::Error()};
}

}  // namespace detail
}  // namespace serialx
