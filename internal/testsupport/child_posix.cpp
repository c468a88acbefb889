/*
 * Runs child processes in two ways. The one-shot call forks, reads both output pipes until they
 * close or the limit passes, then reaps the child and returns everything together. The class
 * spawns a child that keeps running with its output going to files, so a test can reread them
 * while it sends signals or polls. A child can be reaped only once, so whichever member does it
 * records the status for the later calls.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "internal/testsupport/child.h"
#include "internal/testsupport/child_posix.h"

extern char** environ;

namespace testsupport {
namespace {

// A file that can't be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child ended by SIGKILL (9) gives 137.
int statusOf(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

}  // namespace

ProcessResult RunProgram(const std::string& program, const std::string& argv0, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
  ProcessResult res;
  // Everything the child needs is prepared before the fork.
  std::vector<char*> argv;
  // The array borrows the strings' own buffers, so they must stay unchanged until the exec.
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return res;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return res;
  }
  // Close-on-exec applies to this descriptor only; the copy that dup2 puts on 0 stays open in the
  // program.
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_t pid = fork();
  if (pid == 0) {
    if (devnull >= 0) dup2(devnull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    execv(program.c_str(), argv.data());
    // Reached only when the exec failed, which the caller then sees as status 127. _exit skips the
    // exit handlers and stream buffers copied from the parent, which would otherwise run or be
    // flushed twice.
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (devnull >= 0) close(devnull);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return res;
  }

  // Both pipes are watched together: reading one to its end first could leave the child blocked on
  // the other once that is full.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&res.out, &res.err};
  int openCount = 2;
  long long waitedMs = 0;
  while (openCount > 0 && waitedMs < limit.count()) {
    int n = poll(fds, 2, 100);
    if (n < 0 && errno != EINTR) break;
    if (n == 0) waitedMs += 100;
    for (int i = 0; i < 2; ++i) {
      // A finished pipe has its descriptor set to -1, which poll ignores. A hang-up also sets
      // revents, and the read then returns 0 and closes the entry.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --openCount;
      }
    }
  }
  // Pipes still open here mean the limit passed or poll failed.
  if (openCount > 0) kill(pid, SIGKILL);
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  res.status = statusOf(st);
  return res;
}

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& dir, const std::string& name,
             const Stdio& io) {
  // The paths are set even when the output is sent elsewhere; no file is then created here for
  // them.
  out_ = dir / (name + ".out");
  err_ = dir / (name + ".err");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The actions run in the child in the order added, so the test's own descriptors 0 to 2 are
  // untouched.
  if (io.in == Stdio::kDefault) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (io.in == Stdio::kClosed) posix_spawn_file_actions_addclose(&fa, 0);
  if (io.in >= 0) posix_spawn_file_actions_adddup2(&fa, io.in, 0);
  if (io.out == Stdio::kDefault) {
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (io.out == Stdio::kClosed) posix_spawn_file_actions_addclose(&fa, 1);
  if (io.out >= 0) posix_spawn_file_actions_adddup2(&fa, io.out, 1);
  if (io.err == Stdio::kDefault) {
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (io.err == Stdio::kClosed) posix_spawn_file_actions_addclose(&fa, 2);
  if (io.err >= 0) posix_spawn_file_actions_adddup2(&fa, io.err, 2);
  // Added after the opens, so a relative output directory is still resolved against the test's
  // working directory.
  if (!io.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, io.cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The test runner may have SIGINT blocked or ignored; the child must not inherit that.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigemptyset(&all);
  sigaddset(&all, SIGINT);
  sigaddset(&all, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags the mask and the default-signal set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn returns its error instead of setting errno; -1 is what makes Started report false.
  if (posix_spawn(&pid_, args[0], &fa, &attr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
}

Child::~Child() {
  // Once reaped, the process id may belong to another process, so done_ must keep it from being
  // signalled.
  if (pid_ > 0 && !done_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string Child::Out() const { return slurp(out_); }
std::string Child::Err() const { return slurp(err_); }
void Child::Signal(int sig) { kill(pid_, sig); }

// Looks without blocking, but reaps the child if it has ended, so the status and end time must be
// stored here for Wait.
bool Child::Running() {
  if (done_ || pid_ <= 0) return false;
  int st = 0;
  const pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == 0) return true;
  if (r != pid_) return false;  // not ours to wait for: Wait gives up on it
  done_ = true;
  status_ = statusOf(st);
  endedAt_ = Clock::now();
  return false;
}

// Rereads the whole output file every 5 ms. It doesn't notice the child ending, so text that never
// comes costs the full limit.
bool Child::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (Out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int Child::Wait(std::chrono::milliseconds limit) {
  if (done_) return status_;
  auto end = Clock::now() + limit;
  int st = 0;
  while (Clock::now() < end) {
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      done_ = true;
      status_ = statusOf(st);
      endedAt_ = Clock::now();
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Out of time: the child is killed and reaped, and done_ makes later calls return the same -1.
  // The end time is not set on this path.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  done_ = true;
  status_ = -1;
  return -1;
}

std::string SimulatorDevice(Child& sim) {
  if (!sim.WaitFor("device: ")) return "";
  // Takes the run of non-blank characters after the first label, so "device: /dev/pts/3" gives
  // "/dev/pts/3".
  static const std::regex device("device: (\\S+)");
  const std::string out = sim.Out();
  std::smatch m;
  return std::regex_search(out, m, device) ? m[1].str() : "";
}

}  // namespace testsupport
