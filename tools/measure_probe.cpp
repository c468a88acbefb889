// measure_probe: runs one program and reports what it cost and how fast it
// reacted, for scripts/measure.sh. Linux only; built with the project (target
// measure_probe), not part of the product or the test suite.
//
//   measure_probe exec [-sigint-after MS] [-out FILE] [-limit MS] -- PROG ARGS...
//       Runs PROG; SIGINT MS after its start when asked.
//   measure_probe rx [-ack] [-commands N] [-sigint-after MS] [-out FILE] [-limit MS] -- PROG ARGS...
//       Plays the receiver on a fresh pseudo-terminal whose path replaces
//       every "@DEV" in ARGS. Notes when each ALS command arrives, answers it
//       with an ACK when -ack is given, and times the exit after the ACK of
//       command N. -sigint-after counts from the moment PROG has the device
//       open.
//
// Prints one line of key=value pairs: status (exit status, or 128+signal),
// user_us, sys_us, maxrss_kb, wall_us, and when they apply stop_to_exit_us,
// ack_to_exit_us, commands, and gaps_us (the times between successive
// command arrivals, comma-separated). Exits 0 unless the probe itself failed
// or PROG outlived -limit (it is then killed).
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/als/parser.h"
#include "internal/testsupport/wire.h"

namespace {

using Clock = std::chrono::steady_clock;

long long micros(Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "measure_probe: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: measure_probe exec|rx [-ack] [-commands N] [-sigint-after MS] [-out FILE] [-limit MS] -- "
               "PROG ARGS...\n");
  std::exit(2);
}

struct options {
  bool rx = false;
  bool ack = false;
  int commands = 0;
  long sigintAfterMs = -1;
  long limitMs = 60000;
  std::string out = "/dev/null";
  std::vector<std::string> argv;
};

options parse(int argc, char** argv) {
  if (argc < 2) usage();
  options o;
  std::string mode = argv[1];
  if (mode == "rx") {
    o.rx = true;
  } else if (mode != "exec") {
    usage();
  }
  int i = 2;
  auto value = [&]() -> std::string {
    if (i + 1 >= argc) usage();
    return argv[++i];
  };
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "-ack") {
      o.ack = true;
    } else if (a == "-commands") {
      o.commands = std::atoi(value().c_str());
    } else if (a == "-sigint-after") {
      o.sigintAfterMs = std::atol(value().c_str());
    } else if (a == "-limit") {
      o.limitMs = std::atol(value().c_str());
    } else if (a == "-out") {
      o.out = value();
    } else {
      usage();
    }
  }
  for (; i < argc; ++i) o.argv.emplace_back(argv[i]);
  if (o.argv.empty()) usage();
  return o;
}

// The receiver's side of a pseudo-terminal. The probe keeps the slave open
// too, so the master never reads as hung up between the program's open and
// close.
struct pseudoTerminal {
  int master = -1;
  int slave = -1;
  std::string path;
};

pseudoTerminal openPty() {
  pseudoTerminal p;
  p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.master < 0) die("posix_openpt");
  if (grantpt(p.master) != 0 || unlockpt(p.master) != 0) die("unlockpt");
  const char* name = ptsname(p.master);
  if (name == nullptr) die("ptsname");
  p.path = name;
  p.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.slave < 0) die("open " + p.path);
  termios t{};
  if (tcgetattr(p.slave, &t) != 0) die("tcgetattr");
  cfmakeraw(&t);
  if (tcsetattr(p.slave, TCSANOW, &t) != 0) die("tcsetattr");
  if (fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK) != 0) die("fcntl");
  return p;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> cargs;
  for (const std::string& a : args) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(o, 2);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  return pid;
}

// Whether pid has `path` open, by its descriptor table.
bool hasOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code ec2;
    if (std::filesystem::read_symlink(e.path(), ec2) == path) return true;
  }
  return false;
}

void writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      die("write to the device");
    }
  }
}

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Set when the probe itself is asked to stop: it then takes its child along.
volatile sig_atomic_t stopRequested = 0;
extern "C" void onStop(int) { stopRequested = 1; }

void installStop() {
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: poll must return with EINTR
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

// A probe that wakes late stamps an arrival late and makes one gap look long
// and the next short: a real-time class keeps its own delay out of the
// figures where the system allows it. The child starts in the normal class.
void preferPromptWakeups() {
  sched_param sp{};
  sp.sched_priority = 10;
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &sp) != 0) {
    std::fprintf(stderr, "measure_probe: no real-time class (%s): arrival times include the probe's own delay\n",
                 std::strerror(errno));
  }
}

int main(int argc, char** argv) {
  options o = parse(argc, argv);
  preferPromptWakeups();
  std::optional<pseudoTerminal> pty;
  if (o.rx) {
    pty = openPty();
    for (std::string& a : o.argv) {
      if (a == "@DEV") a = pty->path;
    }
  }

  installStop();
  const Clock::time_point start = Clock::now();
  const pid_t pid = spawn(o.argv, o.out);
  const int pidfd = pidfdOpen(pid);
  if (pidfd < 0) {
    kill(pid, SIGKILL);
    die("pidfd_open");
  }

  std::optional<Clock::time_point> opened, sigintAt, lastAck, exitedAt;
  if (!o.rx) opened = start;
  std::vector<Clock::time_point> arrivals;
  // Only whole, well-formed commands count, by the product's own rules.
  std::optional<std::pair<std::uint8_t, std::uint8_t>> command;
  auto onCommand = [&command](std::uint8_t group, std::uint8_t sub) { command.emplace(group, sub); };
  als::HandlerFunc<decltype(onCommand)> handler(onCommand);
  als::Parser splitter(&handler);
  int status = 0;
  rusage ru{};
  bool killed = false;

  for (;;) {
    if (stopRequested != 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return 1;
    }
    const Clock::time_point now = Clock::now();
    if (!opened && hasOpen(pid, pty->path)) opened = now;
    if (opened && !sigintAt && o.sigintAfterMs >= 0 && now >= *opened + std::chrono::milliseconds(o.sigintAfterMs)) {
      kill(pid, SIGINT);
      sigintAt = Clock::now();
    }
    if (!killed && now >= start + std::chrono::milliseconds(o.limitMs)) {
      kill(pid, SIGKILL);
      killed = true;
    }

    int timeout = 1000;
    if (!opened) {
      timeout = 2;  // looking for the open in /proc
    } else if (!sigintAt && o.sigintAfterMs >= 0) {
      const auto left = *opened + std::chrono::milliseconds(o.sigintAfterMs) - now;
      timeout = static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    timeout = std::min(timeout, 1000);

    pollfd fds[2] = {{pidfd, POLLIN, 0}, {pty ? pty->master : -1, POLLIN, 0}};
    if (poll(fds, pty ? 2 : 1, timeout) < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    if (pty && (fds[1].revents & POLLIN) != 0) {
      std::uint8_t buf[4096];
      const ssize_t n = read(pty->master, buf, sizeof buf);
      const Clock::time_point got = Clock::now();
      for (ssize_t i = 0; i < n; ++i) {
        splitter.Feed(buf[i]);
        if (!command) continue;
        const auto [group, sub] = *command;
        command.reset();
        if (!opened) opened = got;
        arrivals.push_back(got);
        if (o.ack) {
          writeAll(pty->master, testsupport::ALSPacket(0x05, 0x01, {group, sub}));
          if (static_cast<int>(arrivals.size()) == o.commands) lastAck = Clock::now();
        }
      }
    }
    if ((fds[0].revents & POLLIN) != 0) {
      exitedAt = Clock::now();
      if (wait4(pid, &status, 0, &ru) < 0) die("wait4");
      break;
    }
  }

  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("status=%d user_us=%lld sys_us=%lld maxrss_kb=%ld wall_us=%lld", code,
              static_cast<long long>(ru.ru_utime.tv_sec) * 1000000 + ru.ru_utime.tv_usec,
              static_cast<long long>(ru.ru_stime.tv_sec) * 1000000 + ru.ru_stime.tv_usec, ru.ru_maxrss,
              micros(*exitedAt - start));
  if (sigintAt) std::printf(" stop_to_exit_us=%lld", micros(*exitedAt - *sigintAt));
  if (lastAck) std::printf(" ack_to_exit_us=%lld", micros(*exitedAt - *lastAck));
  if (o.rx) {
    std::printf(" commands=%zu gaps_us=", arrivals.size());
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      std::printf("%s%lld", i > 1 ? "," : "", micros(arrivals[i] - arrivals[i - 1]));
    }
  }
  std::printf("\n");
  if (killed) {
    std::fprintf(stderr, "measure_probe: %s outlived %ld ms and was killed\n", o.argv[0].c_str(), o.limitMs);
    return 1;
  }
  return 0;
}
