// The real binary against the receiver simulator over a pseudo-terminal.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/serialx/serialx.h"
#include "internal/testsupport/child_posix.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testsupport::Child;
using testsupport::Stdio;

constexpr uid_t kNobody = 65534;

std::string slurp(const fs::path& p) { return testsupport::ReadText(p.string()); }

class EndToEnd : public ::testing::Test {
 protected:
  void TearDown() override { sim_.reset(); }

  // Starts the simulator and returns the device to give to orvello.
  std::string startSim(std::vector<std::string> args) {
    args.insert(args.begin(), ORVELLO_RXSIM_BIN);
    sim_ = std::make_unique<Child>(args, dir_, "sim");
    EXPECT_TRUE(sim_->Started());
    const std::string device = testsupport::SimulatorDevice(*sim_);
    EXPECT_NE(device, "") << sim_->Out() << sim_->Err();
    return device;
  }

  std::unique_ptr<Child> orvello(std::vector<std::string> args, const Stdio& io = {}) {
    args.insert(args.begin(), ORVELLO_BIN);
    auto c = std::make_unique<Child>(args, dir_, "orvello", io);
    EXPECT_TRUE(c->Started());
    return c;
  }

  std::string commandFile(int n) {
    // Group 0x06, sub 1..n, no payload.
    std::string body = "# " + std::to_string(n) + " test commands\n";
    for (int i = 1; i <= n; ++i) {
      const char* sep = "";
      for (std::uint8_t x : testsupport::ALSPacket(0x06, static_cast<std::uint8_t>(i))) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", x);
        body += sep;
        body += hex;
        sep = " ";
      }
      body += "\n";
    }
    return tmp_.Write("test.cmd", body);
  }

  testsupport::TempDir tmp_{"orvello-e2e"};
  const fs::path& dir_ = tmp_.Path();
  std::unique_ptr<Child> sim_;
};

TEST_F(EndToEnd, EveryCommandAcknowledged) {
  std::string dev = startSim({});
  std::string cmds = commandFile(2);
  auto run = orvello({"-d", dev, "-c", cmds});
  EXPECT_EQ(run->Wait(), 0) << run->Out() << run->Err();
  EXPECT_EQ(run->Out(), "starting orvello: device=" + dev + " baud=230400 command_file=" + cmds +
                            " interval=100ms\n"
                            "loading command file " +
                            cmds +
                            "\n"
                            "2 test commands\n"
                            "received 0x0501 ALS packet\n"
                            "received 0x0501 ALS packet\n"
                            "ALS ACK matched: sent 2 commands, received 2 ACKs\n"
                            "command/ack cycle completed, configured successfully.\n"
                            "exiting app.\n");
  EXPECT_EQ(run->Err(), "");
}

TEST_F(EndToEnd, MissingAcknowledgementTimesOutAfterThreeSeconds) {
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    const char* want;
  };
  const Case cases[] = {
      {"one silent", {"-silent", "2"}, "ALS ACK timeout after 3s: sent 2 commands, received 1 ACKs\n"},
      {"NAK answers", {"-nak", "all"}, "ALS ACK timeout after 3s: sent 2 commands, received 0 ACKs\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dev = startSim(c.sim);
    auto start = Clock::now();
    auto run = orvello({"-d", dev, "-c", commandFile(2), "-i", "50"});
    EXPECT_EQ(run->Wait(), 1);
    auto took = run->EndedAt() - start;
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 8s);
    std::string out = run->Out();
    ASSERT_GE(out.size(), std::string(c.want).size());
    EXPECT_EQ(out.substr(out.size() - std::string(c.want).size()), c.want) << out;
    EXPECT_EQ(out.find("configured successfully"), std::string::npos);
    sim_.reset();
  }
}

TEST_F(EndToEnd, RtcmTypesAfterSendingArePrintedOnceEach) {
  // The stream starts well after the last command, so that the zero-length
  // header cannot be taken before the run has turned RTCM parsing on.
  std::string dev = startSim({"-silent", "2", "-rtcm", "1005,1077", "-rate", "100ms", "-rtcm-after", "2",
                              "-stream-delay", "500ms", "-corrupt-every", "5", "-zero-length"});
  auto run = orvello({"-d", dev, "-c", commandFile(2), "-i", "20"});
  EXPECT_EQ(run->Wait(), 1);
  std::string out = run->Out();
  auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (auto p = out.find(s); p != std::string::npos; p = out.find(s, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("received 1005\n"), 1u) << out;
  EXPECT_EQ(count("received 1077\n"), 1u) << out;
  EXPECT_EQ(count("\nreceived "), 3u) << out;  // the one acknowledgement line besides
  // The simulator starts its stream with a zero-length header; corrupt frames say nothing.
  EXPECT_EQ(count("rtcm parser warning: invalid rtcm payload length 0\n"), 1u) << out;
  EXPECT_EQ(count("warning"), 1u) << out;
  EXPECT_NE(out.find("ALS ACK timeout after 3s: sent 2 commands, received 1 ACKs"), std::string::npos) << out;
}

TEST_F(EndToEnd, InterruptDuringThePauseEndsQuietly) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::string dev = startSim({});
    auto run = orvello({"-d", dev, "-c", commandFile(2), "-i", "20000"});
    ASSERT_TRUE(run->WaitFor("received 0x0501 ALS packet")) << run->Out();
    auto sent = Clock::now();
    run->Signal(sig);
    EXPECT_EQ(run->Wait(5s), 0);
    EXPECT_LT(run->EndedAt() - sent, 2s);
    EXPECT_EQ(run->Out().find("exiting app."), std::string::npos);
    EXPECT_EQ(run->Out().find("timeout"), std::string::npos);
    sim_.reset();
  }
}

TEST_F(EndToEnd, DumpModePrintsChunksUntilInterrupted) {
  for (const char* timeout : {"200", "0"}) {
    SCOPED_TRACE(timeout);
    std::string dev = startSim({"-rtcm", "1005", "-rate", "100ms", "-rtcm-size", "2"});
    auto run = orvello({"-test", "-d", dev, "-read-timeout", timeout});
    // A generated 1005 frame: D3 00 02, the 12-bit number, then the CRC.
    ASSERT_TRUE(run->WaitFor("serial dump (")) << run->Out() << run->Err();
    ASSERT_TRUE(run->WaitFor("d3 00 02 3e d0")) << run->Out();
    auto sent = Clock::now();
    run->Signal(SIGINT);
    EXPECT_EQ(run->Wait(5s), 0);
    EXPECT_LT(run->EndedAt() - sent, 2s);
    std::string out = run->Out();
    EXPECT_EQ(out.rfind("running in --test mode; dumping serial data from " + dev + " @ 230400 baud\n", 0), 0u) << out;
    static const std::regex line("serial dump \\((\\d+) bytes\\): ([0-9a-f]{2}( [0-9a-f]{2})*)\n");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
      EXPECT_EQ(std::stoul((*it)[1]) * 3 - 1, (*it)[2].length());
    }
    EXPECT_TRUE(out.ends_with("test mode exiting: context canceled\n")) << out;
    sim_.reset();
  }
}

TEST_F(EndToEnd, DeviceDisappearingMidRunIsFatal) {
  std::string dev = startSim({"-hangup-after", "1"});
  auto run = orvello({"-d", dev, "-c", commandFile(3), "-i", "300"});
  EXPECT_EQ(run->Wait(), 1);
  std::string out = run->Out();
  EXPECT_TRUE(out.ends_with("serial read error: input/output error\n") ||
              out.find("command transmission failed: write command 2: ") != std::string::npos)
      << out;
}

TEST_F(EndToEnd, OpenFailuresNameTheCause) {
  std::string cmds = commandFile(1);
  {
    SCOPED_TRACE("missing");
    auto run = orvello({"-d", (dir_ / "no-such-tty").string(), "-c", cmds});
    EXPECT_EQ(run->Wait(), 1);
    EXPECT_TRUE(run->Out().ends_with("failed to open serial port: open serial port: Serial port not found\n"))
        << run->Out();
  }
  {
    SCOPED_TRACE("busy");
    std::string dev = startSim({});
    serialx::Options o;
    o.Device = dev;
    o.BaudRate = 9600;
    auto [held, err] = serialx::Open(o);
    ASSERT_FALSE(err) << err.Message();
    auto run = orvello({"-d", dev, "-c", cmds});
    EXPECT_EQ(run->Wait(), 1);
    EXPECT_TRUE(run->Out().ends_with("failed to open serial port: open serial port: Serial port busy\n")) << run->Out();
    held->Close();
  }
  {
    SCOPED_TRACE("dump, missing");
    auto run = orvello({"-test", "-d", (dir_ / "no-such-tty").string()});
    EXPECT_EQ(run->Wait(), 1);
    EXPECT_EQ(run->Out(), "running in --test mode; dumping serial data from " + (dir_ / "no-such-tty").string() +
                              " @ 230400 baud\n"
                              "failed to open serial port: open serial port: Serial port not found\n");
  }
}

// Runs fn in a forked child as an unprivileged user when the test runs as
// root (an unprivileged test already is one), and returns its exit status,
// or -1 when it did not exit normally. fn must only make system calls.
template <class Fn>
int asUnprivileged(Fn fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(120);
    _exit(fn());
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The tty's exclusive flag as a fresh open sees it (root may open it anyway).
int exclusiveFlag(const std::string& dev) {
  const int fd = open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY ? 1 : -errno;
  int excl = -1;
  if (ioctl(fd, TIOCGEXCL, &excl) != 0) excl = -errno;
  close(fd);
  return excl;
}

TEST_F(EndToEnd, AbruptEndsLeaveTheDeviceFreeForTheNextProgram) {
  std::string cmds = commandFile(2);
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> args;
    bool kill;
    int status;
  };
  const Case cases[] = {
      {"ACK time-out", {"-silent", "2"}, {"-i", "20"}, false, 1},
      {"SIGKILL", {}, {"-i", "20000"}, true, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dev = startSim(c.sim);
    std::vector<std::string> args = {"-d", dev, "-c", cmds};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = orvello(args);
    if (c.kill) {
      ASSERT_TRUE(run->WaitFor("received 0x0501 ALS packet")) << run->Out();
      run->Signal(SIGKILL);
    }
    EXPECT_EQ(run->Wait(), c.status) << run->Out();
    EXPECT_EQ(exclusiveFlag(dev), 0);
    // A pseudo-terminal belongs to whoever created it; the permission is not
    // what this is about.
    if (geteuid() == 0) chmod(dev.c_str(), 0666);
    EXPECT_EQ(asUnprivileged([&] {
                const int fd = open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                return fd >= 0 ? 0 : errno;
              }),
              0)
        << "a second program could not open the device";
    sim_.reset();
  }
}

TEST_F(EndToEnd, ClosedStandardStreamsDoNotStopTheRun) {
  std::string dev = startSim({"-silent", "2"});
  Stdio io;
  io.in = Stdio::kClosed;
  io.out = Stdio::kClosed;
  auto run = orvello({"-d", dev, "-c", commandFile(2), "-i", "20"}, io);
  EXPECT_EQ(run->Wait(), 1);
  EXPECT_EQ(run->Err(), "");
  std::string sim = sim_->Out();
  EXPECT_NE(sim.find("rx command 1:"), std::string::npos) << sim;
  EXPECT_NE(sim.find("rx command 2:"), std::string::npos) << sim;
}

// Bytes of the "serial dump" lines in text, in order; rest is what follows
// the last whole line.
std::vector<std::uint8_t> dumpedBytes(const std::string& text, std::string* rest) {
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
  for (std::size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    const std::string_view line(text.data() + pos, nl - pos);
    const std::size_t colon = line.find("): ");
    if (!line.starts_with("serial dump (") || colon == std::string_view::npos) continue;
    for (std::size_t i = colon + 3; i + 1 < line.size() + 1; i += 3) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(line.substr(i, 2)), nullptr, 16)));
    }
  }
  if (rest != nullptr) *rest = text.substr(pos);
  return bytes;
}

TEST_F(EndToEnd, DumpIntoANonBlockingPipeLosesNothing) {
  const std::string capture = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_trimble.rtcm";
  const std::string sent = slurp(capture);
  ASSERT_GT(sent.size(), 65536u);  // more than a pipe holds, three times over as hex
  std::string dev = startSim({"-replay", capture, "-flood"});
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  Stdio io;
  io.out = fds[1];
  auto run = orvello({"-test", "-d", dev}, io);
  close(fds[1]);

  // A slow reader: the pipe is full most of the time.
  std::string text;
  auto readSome = [&](int waitMs) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) return false;
    text.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  std::this_thread::sleep_for(300ms);
  const auto deadline = Clock::now() + 60s;
  while (dumpedBytes(text, nullptr).size() < sent.size() && Clock::now() < deadline) {
    for (int i = 0; i < 64; ++i) readSome(100);
    std::this_thread::sleep_for(2ms);
  }
  run->Signal(SIGINT);
  while (readSome(5000)) {
  }
  close(fds[0]);
  EXPECT_EQ(run->Wait(), 0) << run->Err();
  std::string rest;
  const std::vector<std::uint8_t> got = dumpedBytes(text, &rest);
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(std::string(got.begin(), got.end()) == sent) << "the bytes printed differ from those sent";
  EXPECT_TRUE(rest.empty()) << rest;
  EXPECT_TRUE(text.ends_with("\ntest mode exiting: context canceled\n")) << text.substr(text.size() - 200);
}

TEST_F(EndToEnd, MenuWaitsOnANonBlockingInput) {
  fs::create_directories(dir_ / "conf");
  fs::copy_file(commandFile(1), dir_ / "conf" / "config_base.cmd");
  // A socket rather than a pipe: a program that already ended must not take
  // the test down with SIGPIPE.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  Stdio io;
  io.in = fds[0];
  io.cwd = dir_.string();
  auto run = orvello({"-d", (dir_ / "no-such-tty").string()}, io);
  close(fds[0]);
  ASSERT_TRUE(run->WaitFor("(1-3): ")) << run->Out();
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(send(fds[1], "1\n", 2, MSG_NOSIGNAL), 2);
  EXPECT_EQ(run->Wait(), 1);
  close(fds[1]);
  std::string out = run->Out();
  EXPECT_NE(out.find("\nloading command file " + (fs::path("conf") / "config_base.cmd").string() + "\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("failed to open serial port: open serial port: Serial port not found\n")) << out;
}

TEST_F(EndToEnd, RefusedThreadIsAFatalLine) {
  std::string cmds = commandFile(1);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"run", {"-d", "/dev/null", "-c", cmds}, "failed to start signal capture: resource temporarily unavailable\n"},
      {"dump", {"-test", "-d", "/dev/null"}, "failed to start signal capture: resource temporarily unavailable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outPath = (dir_ / "refused.out").string();
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(outFd, 0);
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), ORVELLO_BIN);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // No process of this user may start another: every thread is refused.
    const int status = asUnprivileged([&] {
      const rlimit one{1, 1};
      if (setrlimit(RLIMIT_NPROC, &one) != 0 || dup2(outFd, 1) < 0 || dup2(outFd, 2) < 0) return 121;
      execv(args[0], args.data());
      return 122;
    });
    close(outFd);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(slurp(outPath).ends_with(c.want)) << slurp(outPath);
  }
}

TEST_F(EndToEnd, InterruptWhileTheCommandFileBlocksEndsTheRun) {
  const fs::path fifo = dir_ / "nobody-writes.cmd";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    auto run = orvello({"-d", "/dev/null", "-c", fifo.string()});
    ASSERT_TRUE(run->WaitFor("loading command file ")) << run->Out();
    std::this_thread::sleep_for(50ms);
    auto sent = Clock::now();
    run->Signal(sig);
    EXPECT_EQ(run->Wait(5s), 0);
    EXPECT_LT(run->EndedAt() - sent, 2s);
    EXPECT_EQ(run->Out(), "starting orvello: device=/dev/null baud=230400 command_file=" + fifo.string() +
                              " interval=100ms\nloading command file " + fifo.string() + "\n");
  }
}

// A base station that already streams corrections: F1 D9 pairs inside them
// claim random lengths, and every acknowledgement must still be counted, at
// the capture's own rate and at a far higher one.
TEST_F(EndToEnd, EveryAcknowledgementCountedAmongReplayedCorrections) {
  const std::string capture = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3";
  for (const char* rate : {"23040", "400000"}) {
    SCOPED_TRACE(rate);
    std::string dev = startSim({"-replay", capture, "-replay-rate", rate});
    auto run = orvello({"-d", dev, "-c", commandFile(30)});
    EXPECT_EQ(run->Wait(), 0) << run->Out();
    EXPECT_NE(run->Out().find("ALS ACK matched: sent 30 commands, received 30 ACKs\n"), std::string::npos)
        << run->Out();
    sim_.reset();
  }
}

// A command file whose last command saves and restarts the receiver: it
// acknowledges and drops off the bus, and the run has already ended
// configured.
TEST_F(EndToEnd, LastCommandRestartingTheReceiverEndsConfigured) {
  std::string dev = startSim({"-reboot-on", "06:03", "-reboot-time", "2s"});
  std::string cmds = commandFile(3);
  auto run = orvello({"-d", dev, "-c", cmds, "-i", "50"});
  EXPECT_EQ(run->Wait(), 0) << run->Out() << run->Err();
  EXPECT_TRUE(
      run->Out().ends_with("received 0x0501 ALS packet\n"
                           "ALS ACK matched: sent 3 commands, received 3 ACKs\n"
                           "command/ack cycle completed, configured successfully.\n"
                           "exiting app.\n"))
      << run->Out();
  EXPECT_EQ(run->Err(), "");
  EXPECT_TRUE(sim_->WaitFor("device gone: restarting\n")) << sim_->Out();
}

// A receiver that restarts after acknowledging a command in the middle of
// the file: the ACK read before the device went is counted, then the loss
// is the fatal read error.
TEST_F(EndToEnd, AcknowledgementReadBeforeARestartIsCounted) {
  std::string dev = startSim({"-reboot-on", "06:02", "-reboot-time", "2s"});
  auto run = orvello({"-d", dev, "-c", commandFile(3), "-i", "300"});
  EXPECT_EQ(run->Wait(), 1) << run->Out();
  const std::string out = run->Out();
  const std::size_t fatal = out.find("serial read error: input/output error\n");
  const std::size_t failedWrite = out.find("command transmission failed: write command 3: ");
  ASSERT_TRUE(fatal != std::string::npos || failedWrite != std::string::npos) << out;
  const std::string before = out.substr(0, std::min(fatal, failedWrite));
  std::size_t acks = 0;
  for (std::size_t at = 0; (at = before.find("received 0x0501 ALS packet\n", at)) != std::string::npos; ++at) ++acks;
  EXPECT_EQ(acks, 2u) << out;
  EXPECT_EQ(out.find("configured successfully"), std::string::npos) << out;
}

// Unplugged while an acknowledgement is still awaited, the run ends with the
// fatal read error. The time from the loss to that line is printed (the
// budget is 1 s) and bounded generously here. The simulator reports the
// loss only after it, and orvello may end before a look at its output, so
// the loss is taken as the unplug time counted from before the simulator
// started: the figure errs on the long side by the simulator's start-up.
TEST_F(EndToEnd, UnpluggedWhileAnAnswerIsPendingIsFatalSoon) {
  const auto launched = Clock::now();
  std::string dev = startSim({"-unplug-after", "1s", "-silent", "3"});
  auto run = orvello({"-d", dev, "-c", commandFile(3), "-i", "50"});
  EXPECT_EQ(run->Wait(), 1) << run->Out();
  EXPECT_TRUE(run->Out().ends_with("received 0x0501 ALS packet\nserial read error: input/output error\n"))
      << run->Out();
  EXPECT_TRUE(sim_->WaitFor("device gone: unplugged\n")) << sim_->Out();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(run->EndedAt() - (launched + 1s)).count();
  std::printf("orvello: device loss to fatal line at most %lld ms (budget 1000 ms)\n", static_cast<long long>(ms));
  std::fflush(stdout);
  EXPECT_LT(ms, 5000);
}

}  // namespace
