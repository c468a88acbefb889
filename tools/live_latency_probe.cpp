// live_latency_probe: times `orvtool send` from the last byte of a receiver's
// answer to the line that reports it, for scripts/measure-live.sh. Linux
// only; built by that script with the system compiler, not part of the
// product or the test suite.
//
//   live_latency_probe -- PROG ARGS...
//       Plays a receiver on a fresh pseudo-terminal for each "@DEV" in ARGS,
//       whose path replaces it; answers every ALS command with an ACK and
//       waits for PROG's next "ACK" line on its standard output (with several
//       devices, the line that starts with that device's path and a colon)
//       before that device's next answer.
//
// Prints: answers=N min_us=.. median_us=.. p95_us=.. max_us=.. status=S
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "internal/testsupport/wire.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> ack(std::uint8_t group, std::uint8_t sub) {
  return testsupport::ALSPacket(0x05, 0x01, {group, sub});
}

}  // namespace

// One played receiver: its pseudo-terminal, the bytes of a command not yet
// whole, and when its last answer went out while its line is still due.
struct receiver {
  int master = -1;
  int slave = -1;  // held open so the device never reads as hung up
  std::string name;
  std::vector<std::uint8_t> rx;
  std::optional<Clock::time_point> answered;
};

int main(int argc, char** argv) {
  int first = 1;
  while (first < argc && std::string(argv[first]) != "--") ++first;
  if (first + 1 >= argc) {
    std::fprintf(stderr, "usage: live_latency_probe -- PROG ARGS...\n");
    return 2;
  }
  std::vector<receiver> rxs;
  std::vector<std::string> args;
  for (int i = first + 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "@DEV") {
      receiver r;
      char name[256];
      if (openpty(&r.master, &r.slave, name, nullptr, nullptr) != 0) return perror("openpty"), 1;
      r.name = name;
      a = name;
      rxs.push_back(std::move(r));
    }
    args.push_back(a);
  }
  int out[2];
  if (pipe(out) != 0) return perror("pipe"), 1;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  for (const receiver& r : rxs) posix_spawn_file_actions_addclose(&fa, r.master);
  pid_t pid;
  if (posix_spawn(&pid, cargs[0], &fa, nullptr, cargs.data(), environ) != 0) return perror("spawn"), 1;
  close(out[1]);

  // Which receiver a line of PROG's output reports on; none when it is no ACK
  // line. A single device's lines carry no name.
  auto lineOf = [&rxs](const std::string& line) -> receiver* {
    if (line.find(" ACK ") == std::string::npos) return nullptr;
    if (rxs.size() == 1) return &rxs[0];
    for (receiver& r : rxs) {
      if (line.compare(0, r.name.size() + 1, r.name + ":") == 0) return &r;
    }
    return nullptr;
  };

  std::string text;
  std::vector<double> lat;
  std::vector<pollfd> fds(rxs.size() + 1);
  for (;;) {
    fds[0] = {out[0], POLLIN, 0};
    for (std::size_t i = 0; i < rxs.size(); ++i) fds[i + 1] = {rxs[i].master, POLLIN, 0};
    if (poll(fds.data(), fds.size(), 5000) <= 0) break;
    if (fds[0].revents != 0) {
      char buf[4096];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      const auto now = Clock::now();
      text.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = text.find('\n')) != std::string::npos; text.erase(0, nl + 1)) {
        receiver* r = lineOf(text.substr(0, nl));
        if (r == nullptr || !r->answered) continue;
        lat.push_back(std::chrono::duration<double, std::micro>(now - *r->answered).count());
        r->answered.reset();
      }
    }
    for (std::size_t i = 0; i < rxs.size(); ++i) {
      receiver& r = rxs[i];
      if (fds[i + 1].revents & POLLIN) {
        std::uint8_t buf[4096];
        const ssize_t n = read(r.master, buf, sizeof buf);
        if (n > 0) r.rx.insert(r.rx.end(), buf, buf + n);
      }
      // One whole command at a time: answer it, then wait for its line.
      while (!r.answered && r.rx.size() >= 8) {
        const auto sync = std::find(r.rx.begin(), r.rx.end(), 0xF1);
        r.rx.erase(r.rx.begin(), sync);
        if (r.rx.size() < 8) break;
        const std::size_t len = r.rx[4] | r.rx[5] << 8;
        if (r.rx.size() < len + 8) break;
        const auto reply = ack(r.rx[2], r.rx[3]);
        r.rx.erase(r.rx.begin(), r.rx.begin() + static_cast<std::ptrdiff_t>(len + 8));
        if (write(r.master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
          return perror("write"), 1;
        }
        r.answered = Clock::now();
      }
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  std::sort(lat.begin(), lat.end());
  if (lat.empty()) {
    std::printf("answers=0 status=%d\n", WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    return 1;
  }
  std::printf("answers=%zu min_us=%.0f median_us=%.0f p95_us=%.0f max_us=%.0f status=%d\n", lat.size(), lat.front(),
              lat[lat.size() / 2], lat[lat.size() * 95 / 100], lat.back(),
              WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
  return 0;
}
