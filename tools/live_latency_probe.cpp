// live_latency_probe: times `orvtool send` from the last byte of a receiver's
// answer to the line that reports it, for scripts/measure-live.sh. Linux
// only; built by that script with the system compiler, not part of the
// product or the test suite.
//
//   live_latency_probe -- PROG ARGS...
//       Plays the receiver on a fresh pseudo-terminal whose path replaces
//       every "@DEV" in ARGS; answers every ALS command with an ACK and waits
//       for PROG's next "ACK" line on its standard output before the next.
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
#include <string>
#include <vector>

#include "internal/testsupport/wire.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> ack(std::uint8_t group, std::uint8_t sub) {
  return testsupport::AlsPacket(0x05, 0x01, {group, sub});
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  while (first < argc && std::string(argv[first]) != "--") ++first;
  if (first + 1 >= argc) {
    std::fprintf(stderr, "usage: live_latency_probe -- PROG ARGS...\n");
    return 2;
  }
  int master = -1, slave = -1;
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return perror("openpty"), 1;
  int out[2];
  if (pipe(out) != 0) return perror("pipe"), 1;

  std::vector<std::string> args;
  for (int i = first + 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "@DEV") a = name;
    args.push_back(a);
  }
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, master);
  pid_t pid;
  if (posix_spawn(&pid, cargs[0], &fa, nullptr, cargs.data(), environ) != 0) return perror("spawn"), 1;
  close(out[1]);

  std::vector<std::uint8_t> rx;
  std::string text;
  std::vector<double> lat;
  for (;;) {
    pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
    if (poll(fds, 2, 5000) <= 0) break;
    if (fds[1].revents != 0) {
      char buf[4096];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    if (fds[0].revents & POLLIN) {
      std::uint8_t buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) rx.insert(rx.end(), buf, buf + n);
    }
    // One whole command at a time: answer it, then wait for its line.
    while (rx.size() >= 8) {
      const auto sync = std::find(rx.begin(), rx.end(), 0xF1);
      rx.erase(rx.begin(), sync);
      if (rx.size() < 8) break;
      const std::size_t len = rx[4] | rx[5] << 8;
      if (rx.size() < len + 8) break;
      const auto reply = ack(rx[2], rx[3]);
      rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(len + 8));
      text.clear();
      if (write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return perror("write"), 1;
      const auto t0 = Clock::now();
      while (text.find(" ACK ") == std::string::npos) {
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
      }
      lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      text.clear();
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
