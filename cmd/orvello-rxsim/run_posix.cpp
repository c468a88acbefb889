#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cmd/orvello-rxsim/device.h"
#include "cmd/orvello-rxsim/receiver.h"
#include "cmd/orvello-rxsim/run.h"
#include "cmd/orvello-rxsim/summary.h"
#include "internal/fsys/replace.h"
#include "internal/text/format.h"

namespace rxsim {
namespace {

// Generated output waiting for a slow reader is capped; answers are not.
constexpr std::size_t kPendingLimit = 64 * 1024;
// A pty master reports a hang-up for as long as nobody has the slave open, so
// without a watch on its opens an idle device is looked at on this period
// instead of through poll.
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

int sooner(int timeout, int other) { return timeout < 0 ? other : std::min(timeout, other); }

// The device as the first program finds it, its path announced on
// `announce` and the rest on out; none after a failure, told on err.
std::unique_ptr<Device> openDevice(const SimConfig& o, std::ostream& announce, std::ostream& out, std::ostream& err) {
  auto [dev, e] = Device::Open(o.link);
  if (e) {
    line(err, "orvello-rxsim: " + e.Message());
    return nullptr;
  }
  if (errs::Error w = dev->Preload(o.waiting)) {
    line(err, "orvello-rxsim: -waiting: " + w.Message());
    return nullptr;
  }
  line(announce, "device: " + dev->Path());
  if (!o.waiting.empty()) line(out, text::Sprintf("waiting in the device: %zu bytes", o.waiting.size()));
  if (!o.link.empty()) line(out, "link: " + o.link + " -> " + dev->Path());
  return std::move(dev);
}

// One run of the receiver behind its device, turn by turn: collect what is
// due, hand it to the device, wait for the next event, take the program's
// bytes and see whether it still has the device open.
class serveLoop {
 public:
  serveLoop(const SimConfig& o, Device& dev, Receiver& rx, std::ostream& out, std::ostream& err, int stopFd, Time start)
      : o_(o), dev_(dev), rx_(rx), out_(out), err_(err), stopFd_(stopFd) {
    if (o.duration > std::chrono::nanoseconds(0)) deadline_ = start + o.duration;
  }

  // Serves until a stop; returns why (empty after a failure, told on err).
  std::string Serve() {
    std::string why;
    while (why.empty() && !failed_) {
      const Time now = Clock::now();
      if (deadline_ && now >= *deadline_) return "duration reached";
      deliver(now);
      why = followState(now);
      if (!why.empty()) break;
      why = wait(timeoutMs(now));
      if (!why.empty() || failed_) break;
      why = takeInput();
    }
    return why;
  }

  bool failed() const { return failed_; }

 private:
  void readSpeed() {
    if (o_.baud > 0) {
      if (std::int64_t rate = dev_.ProgramSpeed(); rate > 0) rx_.SetProgramSpeed(rate, out_);
    }
  }

  void deliver(Time now) {
    if (open_) readSpeed();
    rx_.Collect(now, kPendingLimit, dev_.Pending(), out_);
    if (!open_) {
      // Bytes written now would wait in the pty for the next program to open
      // it: a receiver's output with nobody listening is lost instead.
      rx_.NoteUndelivered(dev_.DropPending());
      return;
    }
    while (!dev_.Pending().empty()) {
      const std::size_t n = dev_.Flush();
      if (n == 0) break;
      rx_.Delivered(n);
      // A flood refills as soon as the device takes bytes.
      if (dev_.Pending().empty() && rx_.flooding()) rx_.Collect(Clock::now(), kPendingLimit, dev_.Pending(), out_);
    }
  }

  // What the device does in the receiver's state; a stop reason when the run ends.
  std::string followState(Time now) {
    const DeviceState before = rx_.deviceState();
    rx_.Step(now, !dev_.Pending().empty());
    switch (rx_.deviceState()) {
      case DeviceState::kRunning:
        if (before == DeviceState::kAway) comeBack();
        return "";
      case DeviceState::kHangingUp:
      case DeviceState::kRestarting:
        return "";
      case DeviceState::kAway:
        if (before != DeviceState::kAway) vanish(before == DeviceState::kRestarting);
        return "";
      case DeviceState::kHungUp:
        if (open_) dev_.WaitDrained(std::chrono::milliseconds(2000));
        return text::Sprintf("hung up after command %d", o_.faults.hangupAfter);
    }
    return "";
  }

  // The program holding the device sees it go as an unplugged adapter: end of
  // data or EIO on its next read. A restart first lets it read the answer
  // that caused it, as a receiver's last bytes are on the wire before it goes.
  void vanish(bool restart) {
    if (restart && open_) dev_.WaitDrained(std::chrono::milliseconds(1000));
    rx_.NoteUndelivered(dev_.Vanish());
    open_ = false;
    line(out_, restart ? "device gone: restarting" : "device gone: unplugged");
  }

  void comeBack() {
    if (errs::Error e = dev_.Return()) {
      line(err_, "orvello-rxsim: device return: " + e.Message());
      failed_ = true;
      return;
    }
    line(out_, "device back: " + dev_.Path());
  }

  int timeoutMs(Time now) const {
    int timeout = -1;
    if (std::optional<Time> due = rx_.NextDue()) timeout = msUntil(now, *due);
    if (std::optional<Time> step = rx_.NextStep()) timeout = sooner(timeout, msUntil(now, *step));
    if (deadline_) timeout = sooner(timeout, msUntil(now, *deadline_));
    if (!open_ && dev_.WatchFd() < 0) timeout = sooner(timeout, static_cast<int>(kClosedRecheck.count()));
    if (open_ && rx_.flooding() && dev_.Pending().empty()) timeout = 0;
    return timeout;
  }

  // Waits for the stop signal, the device, a program opening or closing it,
  // or the timeout.
  std::string wait(int timeout) {
    // A negative descriptor is left out of the poll.
    pollfd fds[3] = {{stopFd_, POLLIN, 0}, {dev_.WatchFd(), POLLIN, 0}, {open_ ? dev_.Fd() : -1, POLLIN, 0}};
    if (!dev_.Pending().empty()) fds[2].events |= POLLOUT;
    const int r = ::poll(fds, 3, timeout);
    if (r < 0 && errno != EINTR) {
      line(err_, "orvello-rxsim: poll: " + errs::FromErrno(errno).Message());
      failed_ = true;
      return "";
    }
    if (r > 0 && (fds[0].revents & POLLIN) != 0) return "interrupted";
    return "";
  }

  // Takes what the program wrote, then sees whether it still has the device.
  std::string takeInput() {
    bool announced = false;
    const Device::Taken got = dev_.Take([&](std::span<const std::uint8_t> bytes) {
      if (!open_ && !announced) {
        // Opened, written and closed again between two looks.
        line(out_, "device opened");
        rx_.PeerOpened(Clock::now(), out_);
        announced = true;
      }
      readSpeed();
      rx_.Received(bytes, Clock::now(), out_);
    });
    if (!open_ && !announced && (got.opened || !got.hungUp)) {
      line(out_, "device opened");
      rx_.PeerOpened(Clock::now(), out_);
      announced = true;
    }
    open_ = open_ || announced;
    if (open_ && (got.hungUp || got.closed)) {
      open_ = false;
      line(out_, "device closed");
      rx_.NoteUndelivered(dev_.DropPending());
      if (o_.exitOnClose) return "device closed";
      if (!got.hungUp) {
        // Closed and opened again, by the same program or the next, since
        // the last look.
        open_ = true;
        line(out_, "device opened");
        rx_.PeerOpened(Clock::now(), out_);
      }
    }
    return "";
  }

  const SimConfig& o_;
  Device& dev_;
  Receiver& rx_;
  std::ostream& out_;
  std::ostream& err_;
  const int stopFd_;
  std::optional<Time> deadline_;
  bool open_ = false;  // a program has the device open
  bool failed_ = false;
};

// A reader finds the previous summary or the whole new one, never a part.
bool writeJSON(const std::string& path, const std::string& doc, std::ostream& err) {
  if (!fsys::WriteFileAtomically(path, doc)) return true;
  line(err, "orvello-rxsim: -summary-json: cannot write " + path);
  return false;
}

// The closing lines and the JSON summary; the process status.
int finish(const SimConfig& o, const Receiver& rx, const std::string& why, int status, std::ostream& out,
           std::ostream& err) {
  if (!why.empty()) line(out, "stop: " + why);
  WriteSummary(out, o, rx.stats());
  if (!o.summaryJSON.empty() && !writeJSON(o.summaryJSON, SummaryJSON(o, rx.stats()), err)) status = 1;
  return status;
}

// The lines of one receiver among several, each marked with its number and
// passed on whole as it ends, so that receivers printing at once never mix
// their lines.
class markedLines : public std::streambuf {
 public:
  markedLines(std::ostream& to, std::mutex& mu, std::string mark) : to_(to), mu_(mu), mark_(std::move(mark)) {}
  ~markedLines() override {
    if (!line_.empty()) pass();
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    line_ += traits_type::to_char_type(c);
    if (line_.back() == '\n') pass();
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
    return n;
  }

 private:
  void pass() {
    std::lock_guard<std::mutex> lock(mu_);
    to_ << mark_ << line_;
    to_.flush();
    line_.clear();
  }

  std::ostream& to_;
  std::mutex& mu_;
  const std::string mark_;
  std::string line_;
};

// One receiver of a -count run, with everything its thread touches.
struct player {
  player(const SimConfig& all, int k, std::ostream& out, std::ostream& err, std::mutex& mu)
      : o(ForReceiver(all, k)),
        outLines(out, mu, text::Sprintf("rx%d: ", k)),
        errLines(err, mu, text::Sprintf("rx%d: ", k)),
        out(&outLines),
        err(&errLines) {
    // The run writes one document for all of them.
    o.summaryJSON.clear();
  }

  SimConfig o;
  markedLines outLines, errLines;
  std::ostream out, err;
  std::unique_ptr<Device> dev;
  std::string path;
  std::unique_ptr<Receiver> rx;
  std::unique_ptr<serveLoop> loop;
  std::string why;
};

// Several receivers, each served by its own thread exactly as a single one
// is; the stop signal wakes them all, as nothing drains it. Each line but
// the devices' is marked with the receiver's number.
int runMany(const SimConfig& o, const Bytes& replay, const std::shared_ptr<const Ephemerides>& eph, std::ostream& out,
            std::ostream& err, int stopFd) {
  std::mutex mu;
  std::vector<std::unique_ptr<player>> players;
  for (int k = 1; k <= o.count; ++k) {
    auto& p = players.emplace_back(std::make_unique<player>(o, k, out, err, mu));
    p->dev = openDevice(p->o, out, p->out, p->err);
    if (!p->dev) return 1;
    p->path = p->dev->Path();
  }

  const Time start = Clock::now();
  const auto unixMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::vector<std::thread> threads;
  for (auto& p : players) {
    // Each its own copy: the orbits keep a cache that one thread at a time
    // may carry on.
    p->rx = std::make_unique<Receiver>(p->o, replay, WallClock{start, unixMs},
                                       eph ? std::make_shared<const Ephemerides>(*eph) : nullptr);
    p->loop = std::make_unique<serveLoop>(p->o, *p->dev, *p->rx, p->out, p->err, stopFd, start);
    threads.emplace_back([&p] { p->why = p->loop->Serve(); });
  }
  for (std::thread& t : threads) t.join();

  for (auto& p : players) p->dev.reset();
  int status = 0;
  std::vector<ReceiverSummary> summaries;
  for (std::size_t i = 0; i < players.size(); ++i) {
    player& p = *players[i];
    if (finish(p.o, *p.rx, p.why, p.loop->failed() ? 1 : 0, p.out, p.err) != 0) status = 1;
    summaries.push_back({static_cast<int>(i + 1), p.path, &p.o, &p.rx->stats()});
  }
  if (!o.summaryJSON.empty() && !writeJSON(o.summaryJSON, SummariesJSON(summaries), err)) status = 1;
  return status;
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

int Run(const SimConfig& given, std::ostream& out, std::ostream& err, int stopFd) {
  SimConfig o = given;
  Bytes replay;
  if (!o.replay.empty()) {
    errs::Error e;
    std::tie(replay, e) = readFile(o.replay);
    if (e) {
      line(err, "orvello-rxsim: replay file: " + e.Message());
      return 1;
    }
  }
  std::shared_ptr<const Ephemerides> eph;
  if (!o.ephemeris.empty()) {
    auto [bytes, e] = readFile(o.ephemeris);
    Ephemerides read;
    if (!e) std::tie(read, e) = ReadEphemerides(bytes);
    if (e) {
      line(err, "orvello-rxsim: ephemeris file: " + e.Message());
      return 1;
    }
    if (!o.positionGiven && read.stationECEF) {
      o.st.ecef = *read.stationECEF;
      o.st.llh = LLHFromECEF(o.st.ecef);
    }
    eph = std::make_shared<const Ephemerides>(std::move(read));
  }
  if (o.count > 1) return runMany(o, replay, eph, out, err, stopFd);
  std::unique_ptr<Device> dev = openDevice(o, out, out, err);
  if (!dev) return 1;

  const Time start = Clock::now();
  const auto unixMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  Receiver rx(o, std::move(replay), WallClock{start, unixMs}, eph);
  serveLoop loop(o, *dev, rx, out, err, stopFd, start);
  const std::string why = loop.Serve();
  // Closed and unlinked before the closing lines: whoever reads them may
  // look for the link next.
  dev.reset();
  return finish(o, rx, why, loop.failed() ? 1 : 0, out, err);
}

}  // namespace rxsim
