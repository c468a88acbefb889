#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include "cmd/orvello-rxsim/pty.h"
#include "cmd/orvello-rxsim/receiver.h"
#include "cmd/orvello-rxsim/run.h"
#include "cmd/orvello-rxsim/summary.h"
#include "internal/serialx/speed_posix.h"
#include "internal/text/format.h"

namespace rxsim {
namespace {

// Generated output waiting for a slow reader is capped; answers are not.
constexpr std::size_t kPendingLimit = 64 * 1024;
// A pty master reports a hang-up for as long as nobody has the slave open, so
// an idle device is looked at on this period instead of through poll.
constexpr std::chrono::milliseconds kClosedRecheck{20};

int stopWriteFd = -1;

extern "C" void onStopSignal(int) {
  const char b = 1;
  [[maybe_unused]] ssize_t n = ::write(stopWriteFd, &b, 1);
}

void line(std::ostream& out, const std::string& s) {
  out << s << '\n';
  out.flush();
}

std::pair<Bytes, errs::Error> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, errs::Error::Wrap("open " + path, errs::FromErrno(errno))};
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {{}, errs::Error::New("read " + path + " failed")};
  return {std::move(data), errs::Error()};
}

int msUntil(Time now, Time t) {
  if (t <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

}  // namespace

int InstallStopSignals() {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  for (int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  stopWriteFd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return fds[0];
}

int Run(const Options& o, std::ostream& out, std::ostream& err, int stopFd) {
  Bytes replay;
  if (!o.replay.empty()) {
    errs::Error e;
    std::tie(replay, e) = readFile(o.replay);
    if (e) {
      line(err, "orvello-rxsim: replay file: " + e.Message());
      return 1;
    }
  }
  auto [pty, perr] = OpenPty();
  if (perr) {
    line(err, "orvello-rxsim: open pseudo-terminal: " + perr.Message());
    return 1;
  }
  if (!o.link.empty()) {
    if (errs::Error e = MakeLink(o.link, pty.slavePath)) {
      line(err, "orvello-rxsim: -link: " + e.Message());
      ::close(pty.master);
      return 1;
    }
  }
  // The pty keeps what the master writes until the slave side reads it.
  for (std::size_t done = 0; done < o.waiting.size();) {
    const ssize_t n = ::write(pty.master, o.waiting.data() + done, o.waiting.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      line(err, "orvello-rxsim: -waiting: " + errs::FromErrno(errno).Message());
      ::close(pty.master);
      if (!o.link.empty()) RemoveLink(o.link, pty.slavePath);
      return 1;
    }
    done += static_cast<std::size_t>(n);
  }
  line(out, "device: " + pty.slavePath);
  if (!o.waiting.empty()) line(out, text::Sprintf("waiting in the device: %zu bytes", o.waiting.size()));
  if (!o.link.empty()) line(out, "link: " + o.link + " -> " + pty.slavePath);

  const Time start = Clock::now();
  const auto unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  Receiver rx(o, std::move(replay), WallClock{start, unixMs});
  // The program's line speed: a pseudo-terminal keeps what the program set
  // on its side, and the master reads the same settings.
  auto readSpeed = [&, master = pty.master] {
    std::int64_t rate = 0;
    if (o.baud > 0 && serialx::detail::LineSpeed(master, &rate) == 0) rx.SetProgramSpeed(rate, out);
  };
  const bool hasDeadline = o.duration > std::chrono::nanoseconds(0);
  const Time deadline = hasDeadline ? start + o.duration : Time::max();
  bool open = false;  // a program has the slave side open
  Bytes pending;
  std::uint8_t buf[4096];
  std::string why;
  int status = 0;

  while (why.empty()) {
    Time now = Clock::now();
    if (hasDeadline && now >= deadline) {
      why = "duration reached";
      break;
    }

    if (open) readSpeed();
    rx.Collect(now, kPendingLimit, pending, out);
    if (!open) {
      // Bytes written now would wait in the pty for the next program to open
      // it: a receiver's output with nobody listening is lost instead.
      rx.NoteUndelivered(pending.size());
      pending.clear();
    }
    while (open && !pending.empty()) {
      ssize_t n = ::write(pty.master, pending.data(), pending.size());
      if (n > 0) {
        pending.erase(pending.begin(), pending.begin() + n);
        rx.Delivered(static_cast<std::size_t>(n));
        // A flood refills as soon as the device takes bytes.
        if (pending.empty() && rx.Flooding()) rx.Collect(Clock::now(), kPendingLimit, pending, out);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // full (EAGAIN) or gone (EIO): the state check below sorts it out
    }
    if (rx.HangupDue() && pending.empty()) {
      if (open) WaitSlaveDrained(pty, std::chrono::milliseconds(2000));
      why = text::Sprintf("hung up after command %d", o.hangupAfter);
      break;
    }

    int timeout = -1;
    if (std::optional<Time> due = rx.NextDue()) timeout = msUntil(now, *due);
    if (hasDeadline) timeout = timeout < 0 ? msUntil(now, deadline) : std::min(timeout, msUntil(now, deadline));
    if (!open) timeout = timeout < 0 ? int(kClosedRecheck.count()) : std::min(timeout, int(kClosedRecheck.count()));
    if (open && rx.Flooding() && pending.empty()) timeout = 0;

    pollfd fds[2] = {{stopFd, POLLIN, 0}, {pty.master, POLLIN, 0}};
    if (!pending.empty()) fds[1].events |= POLLOUT;
    int r = ::poll(fds, open ? 2 : 1, timeout);
    if (r < 0 && errno != EINTR) {
      line(err, "orvello-rxsim: poll: " + errs::FromErrno(errno).Message());
      status = 1;
      break;
    }
    if (r > 0 && (fds[0].revents & POLLIN) != 0) {
      why = "interrupted";
      break;
    }

    // Take what the program wrote, then see whether it still has the device.
    pollfd st{pty.master, POLLIN, 0};
    ::poll(&st, 1, 0);
    bool hup = (st.revents & POLLHUP) != 0;
    bool gotData = false;
    while ((st.revents & POLLIN) != 0) {
      ssize_t n = ::read(pty.master, buf, sizeof buf);
      if (n > 0) {
        if (!open && !gotData) {
          // Opened, written and closed again between two looks.
          line(out, "device opened");
          rx.PeerOpened(Clock::now(), out);
        }
        gotData = true;
        readSpeed();
        rx.Received(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), Clock::now(), out);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EIO) hup = true;
      break;
    }
    if (!hup && !open) {
      open = true;
      if (!gotData) line(out, "device opened");
      rx.PeerOpened(Clock::now(), out);
    } else if (hup && (open || gotData)) {
      open = false;
      line(out, "device closed");
      rx.NoteUndelivered(pending.size());
      pending.clear();
      if (o.exitOnClose) why = "device closed";
    }
  }

  ::close(pty.master);
  if (!o.link.empty()) RemoveLink(o.link, pty.slavePath);
  if (!why.empty()) line(out, "stop: " + why);
  rx.WriteSummary(out);
  if (!o.summaryJson.empty()) {
    std::ofstream f(o.summaryJson, std::ios::binary | std::ios::trunc);
    f << SummaryJson(o, rx.stats());
    f.flush();
    if (!f) {
      line(err, "orvello-rxsim: -summary-json: cannot write " + o.summaryJson);
      status = 1;
    }
  }
  return status;
}

}  // namespace rxsim
