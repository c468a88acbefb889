// The simulator as a process, driven through its pseudo-terminal the way the
// tool drives a receiver.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/orvello-rxsim/packets.h"
#include "cmd/orvello-rxsim/wire_testhelp.h"
#include "internal/testsupport/child_posix.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wait.h"
#include "internal/testsupport/wire.h"
#include "internal/text/format.h"

namespace rxsim {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;
using testsupport::Cat;
using testsupport::TempDir;

// Bounds here only keep a broken build from hanging the suite.
constexpr Ms kPatience = 10s;

// The simulator as a child process. Its standard output and error go to one
// file, so that the test reads its lines in the order it wrote them.
class simChild {
 public:
  // Starts the simulator. With closedStdio, standard input and output are
  // closed and standard error alone lands in output().
  void Start(const std::vector<std::string>& args, bool closedStdio = false) {
    // The log sits in this object's own temporary directory, so simulators running side by side in
    // a test never share one.
    const std::string log = dir_.Join("sim.log");
    // O_CLOEXEC keeps this number from leaking through exec; the child is given the descriptor
    // through Stdio instead, and the parent's copy is closed once the child has been started.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << log << ": " << std::strerror(errno);
    testsupport::Stdio io;
    io.err = fd;
    io.out = closedStdio ? testsupport::Stdio::kClosed : fd;
    if (closedStdio) io.in = testsupport::Stdio::kClosed;
    std::vector<std::string> argv = {ORVELLO_RXSIM_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<testsupport::Child>(argv, dir_.Path(), "sim", io);
    ::close(fd);
    // Set before the start is checked, so that output() already reads this log when a later check
    // prints it.
    log_ = log;
    ASSERT_TRUE(child_->Started());
  }

  // Starts it and reads the device line.
  void StartDevice(const std::vector<std::string>& args) {
    // A fatal failure inside Start returns from Start alone. The wrapper makes this method return
    // too, rather than wait for lines from a process that never started.
    ASSERT_NO_FATAL_FAILURE(Start(args));
    std::string first = Line();
    ASSERT_EQ(first.rfind("device: /dev/", 0), 0u) << "first line: " << first << "\n" << output();
    // "device: " is 8 characters long, so "device: /dev/pts/3" leaves "/dev/pts/3".
    device_ = first.substr(8);
  }

  // The next line of output, or "" when none comes in time.
  std::string Line() {
    // Each try reads the whole log again and looks for a newline from consumed_ on, so a
    // half-written line is left for a later try. With "device: /dev/pts/3\nlin" in the log and
    // consumed_ at 0, the newline is at 18: the first 18 characters are returned, consumed_
    // becomes 19, and "lin" waits for its end. An empty line in the log would look the same as a
    // timeout.
    std::string l;
    testsupport::Eventually(
        [&] {
          const std::string out = output();
          const std::size_t nl = out.find('\n', consumed_);
          if (nl == std::string::npos) return false;
          l = out.substr(consumed_, nl - consumed_);
          consumed_ = nl + 1;
          return true;
        },
        kPatience);
    return l;
  }

  // Waits for the process to end by itself; returns its exit status or -1.
  int Wait(Ms limit = kPatience) { return child_->Wait(limit); }

  // SIGTERM takes the simulator's normal way out: its handler writes a byte to the stop pipe, the
  // loop ends with "interrupted" and the closing lines and summary follow. Since this waits for
  // the exit, output() is complete afterwards.
  int Stop() {
    child_->Signal(SIGTERM);
    return Wait();
  }

  bool Running() { return child_->Running(); }

  const std::string& device() const { return device_; }
  std::string output() const {
    std::ifstream in(log_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  // Declared before child_ and so destroyed after it: the directory with the log outlasts the
  // child object.
  TempDir dir_{"rxsim"};
  std::string log_;
  std::unique_ptr<testsupport::Child> child_;
  // Offset in the log of the first character Line() has not returned yet. output() ignores it and
  // gives the whole log.
  std::size_t consumed_ = 0;
  std::string device_;
};

// The program side of the device. A raw descriptor rather than the product's
// serial port: these tests check the simulator, and must see its hang-up as
// the kernel reports it, not as a port layer reads it.
class devicePort {
 public:
  explicit devicePort(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
  }
  ~devicePort() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Write(const Bytes& b) { ASSERT_EQ(::write(fd_, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

  // Reads until done(received) holds or `limit` passes; sets ended when the
  // other side hung up.
  Bytes ReadUntil(const std::function<bool(const Bytes&)>& done, Ms limit = kPatience, bool* ended = nullptr) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // done is asked before the first read, so it must cope with an empty buffer. Running out of
    // time is no failure here: the caller gets what has come so far and has to check it.
    while (!done(got)) {
      auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the loop head, where the deadline decides. A
      // hang-up also makes poll return, and the read below then tells it apart from data.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      std::uint8_t buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        // A read may bring more than done needs, and all of it is kept, so callers can get bytes
        // beyond what they waited for.
        got.insert(got.end(), buf, buf + n);
      } else if (n == 0 || errno != EAGAIN) {
        // End of data (0) and errors such as EIO both count as the other side being gone, as a
        // hang-up may show as either. EAGAIN means only that nothing was there to read.
        if (ended != nullptr) *ended = true;
        break;
      }
    }
    return got;
  }
  Bytes ReadBytes(std::size_t n) {
    return ReadUntil([n](const Bytes& b) { return b.size() >= n; });
  }

 private:
  int fd_;
};

Bytes cmd(std::uint8_t group, std::uint8_t sub, Bytes payload) { return ALSPacket(group, sub, payload); }

bool has(const std::string& out, const std::string& what) { return out.find(what) != std::string::npos; }

TEST(RxsimProcess, AnswersCommandsAndCleansUp) {
  const struct {
    std::vector<std::string> args;
    int secondSub;  // sub identifier of the answer to the second command
    const char* secondWord;
  } cases[] = {
      {{}, 0x01, "ACK"},
      {{"-nak", "2"}, 0x00, "NAK"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string link = dir.Join("gnss");
    std::vector<std::string> args = {"-link", link};
    args.insert(args.end(), c.args.begin(), c.args.end());
    simChild sim;
    ASSERT_NO_FATAL_FAILURE(sim.StartDevice(args));
    EXPECT_EQ(sim.Line(), "link: " + link + " -> " + sim.device());
    {
      devicePort port(link);
      port.Write(Cat({cmd(0x06, 0x01, {0x01, 0x00}), cmd(0x06, 0x09, {})}));
      Bytes got = port.ReadBytes(20);
      std::vector<testwire::Packet> p = testwire::Als(got);
      ASSERT_EQ(p.size(), 2u);
      EXPECT_EQ(p[0].group, 0x05);
      EXPECT_EQ(p[0].sub, 0x01);
      EXPECT_EQ(p[0].payload, (Bytes{0x06, 0x01}));
      EXPECT_EQ(p[1].group, 0x05);
      EXPECT_EQ(p[1].sub, c.secondSub);
      EXPECT_EQ(p[1].payload, (Bytes{0x06, 0x09}));
    }
    EXPECT_EQ(sim.Stop(), 0) << sim.output();
    const std::string& out = sim.output();
    EXPECT_TRUE(has(out, "device opened\n")) << out;
    EXPECT_TRUE(has(out, "rx command 1: group 0x06 sub 0x01 len 2 -> ACK\n")) << out;
    EXPECT_TRUE(has(out, std::string("rx command 2: group 0x06 sub 0x09 len 0 -> ") + c.secondWord + "\n")) << out;
    EXPECT_TRUE(has(out, "stop: interrupted\nsummary: 2 commands")) << out;
    struct stat st {};
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "link left behind";
  }
}

// Started in the background by a script, the simulator may have no standard
// input or output; its own descriptors must not take their numbers (where its
// log lines would be read back as signals).
TEST(RxsimProcess, ServesWithStandardStreamsClosed) {
  TempDir dir;
  const std::string link = dir.Join("gnss");
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.Start({"-link", link}, /*closedStdio=*/true));
  struct stat st {};
  ASSERT_TRUE(testsupport::Eventually([&] { return ::stat(link.c_str(), &st) == 0; })) << sim.output();
  {
    devicePort port(link);
    port.Write(cmd(0x06, 0x01, {0x01, 0x00}));
    std::vector<testwire::Packet> p = testwire::Als(port.ReadBytes(10));
    ASSERT_EQ(p.size(), 1u) << sim.output();
    EXPECT_EQ(p[0].sub, 0x01);
  }
  EXPECT_TRUE(sim.Running()) << sim.output();
  EXPECT_EQ(sim.Stop(), 0) << sim.output();
}

TEST(RxsimProcess, StreamsGeneratedFrames) {
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-rtcm", "1005,1077,1087", "-rate", "100ms", "-rtcm-size", "300"}));
  devicePort port(sim.device());
  Bytes got = port.ReadUntil([](const Bytes& b) { return testwire::Rtcm(b).size() >= 6; });
  std::vector<int> frames = testwire::Rtcm(got);
  ASSERT_GE(frames.size(), 6u);
  frames.resize(6);
  EXPECT_EQ(frames, (std::vector<int>{1005, 1077, 1087, 1005, 1077, 1087}));
  EXPECT_EQ((got[1] & 3) * 256 + got[2], 300);
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(RxsimProcess, ExitOnCloseWaitsForAUser) {
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-exit-on-close"}));
  // Nobody has opened the device yet: that is no close.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(sim.Running()) << sim.output();
  {
    devicePort port(sim.device());
    port.Write(cmd(0x06, 0x01, {0x01}));
    EXPECT_EQ(testwire::Als(port.ReadBytes(10)).size(), 1u);
  }
  EXPECT_EQ(sim.Wait(), 0) << sim.output();
  EXPECT_TRUE(has(sim.output(), "device closed\nstop: device closed\nsummary: 1 commands (1 ACK")) << sim.output();
}

TEST(RxsimProcess, ExitOnCloseSeesAnOpenAndCloseInAnInstant) {
  // A program that opens the device and closes it at once, writing nothing,
  // between two of the simulator's turns.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    simChild sim;
    ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-exit-on-close"}));
    const int fd = ::open(sim.device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    EXPECT_EQ(sim.Wait(), 0) << sim.output();
    EXPECT_TRUE(has(sim.output(), "device opened\ndevice closed\nstop: device closed\n")) << sim.output();
  }
}

TEST(RxsimProcess, HangsUpAfterTheNthAnswer) {
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-hangup-after", "2"}));
  devicePort port(sim.device());
  port.Write(cmd(0x06, 0x01, {}));
  EXPECT_EQ(testwire::Als(port.ReadBytes(10)).size(), 1u);
  port.Write(cmd(0x06, 0x02, {}));
  // A reader that is slow to take the last answer still gets it.
  std::this_thread::sleep_for(200ms);
  bool ended = false;
  Bytes rest = port.ReadUntil([](const Bytes&) { return false; }, kPatience, &ended);
  EXPECT_TRUE(ended) << "the device stayed up";
  EXPECT_EQ(testwire::Als(rest).size(), 1u) << "the last answer is delivered before the hang-up";
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_TRUE(has(sim.output(), "stop: hung up after command 2\n")) << sim.output();
}

TEST(RxsimProcess, AnswersNobodyHearsAreNotKeptForTheNextUser) {
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-delay", "300ms"}));
  {
    devicePort port(sim.device());
    port.Write(cmd(0x06, 0x01, {}));
  }
  // The answer falls due 300 ms after the command is taken; reopen well after.
  std::string l;
  while (!(l = sim.Line()).empty() && l.rfind("rx command 1:", 0) != 0) {
  }
  ASSERT_FALSE(l.empty()) << sim.output();
  std::this_thread::sleep_for(700ms);
  devicePort again(sim.device());
  Bytes stale = again.ReadUntil([](const Bytes& b) { return !b.empty(); }, 300ms);
  EXPECT_TRUE(stale.empty()) << stale.size() << " stale bytes";
  again.Close();
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_TRUE(has(sim.output(), ", 10 bytes undelivered\n")) << sim.output();
}

TEST(RxsimProcess, ReplaysACaptureFile) {
  TempDir dir;
  const std::string file = dir.Join("capture.bin");
  Bytes capture(20000);
  for (std::size_t i = 0; i < capture.size(); ++i) capture[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(capture.data()), static_cast<std::streamsize>(capture.size()));
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-replay", file, "-flood", "-zero-length"}));
  devicePort port(sim.device());
  Bytes got = port.ReadBytes(capture.size() + 3);
  EXPECT_EQ(got, Cat({{0xD3, 0x00, 0x00}, capture}));
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_TRUE(has(sim.output(), "replay done: 20000 bytes\n")) << sim.output();
}

TEST(RxsimProcess, EndsAfterItsDuration) {
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-duration", "200ms"}));
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_TRUE(has(sim.output(), "stop: duration reached\n")) << sim.output();
}

TEST(RxsimProcess, CommandLineOutcomes) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"-h"}, 0, "Usage: orvello-rxsim [options]\n"},
      {{"-nope"}, 2, "orvello-rxsim: flag provided but not defined: -nope\n"},
      {{"-rtcm", "5000"}, 2, "invalid value \"5000\" for flag -rtcm: must be between 0 and 4095"},
      {{"-replay", "/nonexistent/capture.bin"}, 1, "orvello-rxsim: replay file: open /nonexistent/capture.bin: "},
  };
  for (const auto& c : cases) {
    simChild sim;
    ASSERT_NO_FATAL_FAILURE(sim.Start(c.args));
    EXPECT_EQ(sim.Wait(), c.status) << c.says;
    EXPECT_TRUE(has(sim.output(), c.says)) << sim.output();
  }
}

TEST(RxsimProcess, JsonSummaryCountsWhatTheProgramRead) {
  TempDir dir;
  const std::string json = dir.Join("summary.json");
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-nmea", "GGA,RMC", "-nmea-rate", "300ms", "-summary-json", json}));
  testwire::Counts got;
  {
    devicePort port(sim.device());
    port.Write(cmd(0x06, 0x01, {}));
    // Closed right after an epoch, well before the next one is due.
    Bytes b = port.ReadUntil([](const Bytes& b) { return testwire::Mixed(b).nmea["GNRMC"] >= 3; });
    got = testwire::Mixed(b);
  }
  EXPECT_EQ(sim.Stop(), 0) << sim.output();
  std::ifstream in(json);
  ASSERT_TRUE(in) << "no " << json << "\n" << sim.output();
  const nlohmann::json j = nlohmann::json::parse(in);
  EXPECT_EQ(j["received"]["commands"], 1);
  EXPECT_EQ(j["sent"]["als"]["05 01"], 1);
  EXPECT_EQ(j["sent"]["nmea"]["GNGGA"], got.nmea["GNGGA"]);
  EXPECT_EQ(j["sent"]["nmea"]["GNRMC"], 3);
  EXPECT_TRUE(has(sim.output(), "sent NMEA: GNGGA x3, GNRMC x3\n")) << sim.output();
}

// A summary that cannot be written is said and fails the run; nothing is
// left beside where it was to go.
TEST(RxsimProcess, ASummaryThatCannotBeWrittenFailsTheRun) {
  TempDir dir;
  const std::string json = dir.Join("missing/summary.json");
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-summary-json", json}));
  EXPECT_EQ(sim.Stop(), 1) << sim.output();
  EXPECT_TRUE(has(sim.output(), "orvello-rxsim: -summary-json: cannot write " + json + "\n")) << sim.output();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator{}), 0);
}

// Several receivers in one process: each on its own device and link, the
// faults only on those named, one JSON record each.
TEST(RxsimProcess, PlaysSeveralReceiversWithFaultsOnlyWhereNamed) {
  TempDir dir;
  const std::string link = dir.Join("gnss");
  const std::string json = dir.Join("summary.json");
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.Start({"-count", "3", "-faulty", "2", "-nak", "all", "-link", link, "-summary-json",
                                     json}));
  std::vector<std::string> devices;
  for (int k = 1; k <= 3; ++k) {
    const std::string device = sim.Line();
    ASSERT_EQ(device.rfind("device: /dev/", 0), 0u) << sim.output();
    devices.push_back(device.substr(8));
    EXPECT_EQ(sim.Line(), text::Sprintf("rx%d: link: %s-%d -> %s", k, link.c_str(), k, devices.back().c_str()));
  }
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    devicePort port(link + "-" + std::to_string(k));
    port.Write(cmd(0x06, 0x01, {}));
    std::vector<testwire::Packet> p = testwire::Als(port.ReadBytes(10));
    ASSERT_EQ(p.size(), 1u) << sim.output();
    EXPECT_EQ(p[0].sub, k == 2 ? 0x00 : 0x01);
  }
  EXPECT_EQ(sim.Stop(), 0) << sim.output();
  const std::string out = sim.output();
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(has(out,
                    text::Sprintf("rx%d: rx command 1: group 0x06 sub 0x01 len 0 -> %s\n", k, k == 2 ? "NAK" : "ACK")))
        << out;
    EXPECT_TRUE(has(out, text::Sprintf("rx%d: stop: interrupted\nrx%d: summary: 1 commands", k, k))) << out;
    struct stat st {};
    EXPECT_NE(::lstat((link + "-" + std::to_string(k)).c_str(), &st), 0) << "link left behind";
  }
  std::ifstream in(json);
  ASSERT_TRUE(in) << "no " << json << "\n" << out;
  const nlohmann::json j = nlohmann::json::parse(in);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 3u);
  std::set<std::uint64_t> seeds;
  for (int k = 1; k <= 3; ++k) {
    const nlohmann::json& r = j[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(r["receiver"], k);
    EXPECT_EQ(r["device"], devices[static_cast<std::size_t>(k - 1)]);
    EXPECT_EQ(r["answers"]["nak"], k == 2 ? 1 : 0);
    EXPECT_EQ(r["answers"]["ack"], k == 2 ? 0 : 1);
    seeds.insert(r["line"]["seed"].get<std::uint64_t>());
  }
  EXPECT_EQ(seeds.size(), 3u);
}

// orvello itself, as the end-to-end tests run it, against a receiver with a
// line speed of its own.
struct finished {
  // Stays -1 when the log cannot be opened or the program does not start, so neither case passes
  // for an exit status a test expects.
  int status = -1;
  std::string out;
};

finished runOrvello(const std::vector<std::string>& args) {
  finished f;
  TempDir dir("orvello");
  const std::string log = dir.Join("orvello.log");
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return f;
  testsupport::Stdio io;
  io.out = fd;
  io.err = fd;
  std::vector<std::string> argv = {ORVELLO_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Child run(argv, dir.Path(), "orvello", io);
  ::close(fd);
  if (!run.Started()) return f;
  f.status = run.Wait(20s);
  std::ifstream in(log, std::ios::binary);
  f.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return f;
}

TEST(RxsimProcess, OrvelloIsUnderstoodOnlyAtTheReceiversSpeed) {
  TempDir dir;
  const std::string cmds = dir.Join("two.cmd");
  std::ofstream(cmds) << "# two commands\nF1 D9 06 01 00 00 07 1B\nF1 D9 06 02 00 00 08 1E\n";
  const struct {
    const char* baud;
    int status;
    const char* ends;
  } cases[] = {
      {"230400", 0, "configured successfully.\nexiting app.\n"},
      {"115200", 1, "ALS ACK timeout after 3s: sent 2 commands, received 0 ACKs\n"},
      {"460800", 1, "ALS ACK timeout after 3s: sent 2 commands, received 0 ACKs\n"},
  };
  for (const auto& c : cases) {
    simChild sim;
    ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-baud", "230400", "-seed", "7"}));
    finished run = runOrvello({"-d", sim.device(), "-b", c.baud, "-c", cmds, "-i", "20"});
    EXPECT_EQ(run.status, c.status) << c.baud << "\n" << run.out;
    const std::string want = c.ends;
    ASSERT_GE(run.out.size(), want.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - want.size()), want) << c.baud << "\n" << run.out;
    EXPECT_EQ(sim.Stop(), 0);
    if (c.status != 0) {
      EXPECT_TRUE(has(sim.output(), std::string("line: program at ") + c.baud + " baud, receiver at 230400"))
          << sim.output();
      EXPECT_TRUE(has(sim.output(), "summary: 0 commands")) << sim.output();
    }
  }
}

// Reads the simulator's lines up to the one starting with `prefix`; returns it,
// or "" when it does not come.
std::string lineStarting(simChild& sim, const std::string& prefix) {
  std::string l;
  while (!(l = sim.Line()).empty() && l.rfind(prefix, 0) != 0) {
  }
  return l;
}

// A program holding the device reads its end as from an unplugged adapter;
// one that opens the link again after the return gets the new device, which
// answers and streams as before.
TEST(RxsimProcess, VanishesAndReturnsUnderTheSameLink) {
  TempDir dir;
  const std::string link = dir.Join("gnss");
  const std::string json = dir.Join("summary.json");
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-link", link, "-unplug-after", "700ms", "-replug-after", "400ms", "-nmea",
                                           "GGA", "-nmea-rate", "100ms", "-summary-json", json}));
  {
    devicePort port(link);
    port.Write(cmd(0x06, 0x01, {}));
    bool ended = false;
    Bytes before = port.ReadUntil([](const Bytes&) { return false; }, kPatience, &ended);
    EXPECT_TRUE(ended) << "the device stayed up";
    EXPECT_EQ(testwire::Mixed(before).als["05 01"], 1);
  }
  EXPECT_EQ(lineStarting(sim, "device gone: "), "device gone: unplugged") << sim.output();
  const std::string back = lineStarting(sim, "device back: ");
  ASSERT_EQ(back.rfind("device back: /dev/", 0), 0u) << sim.output();
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  ASSERT_GT(n, 0) << "no link after the return";
  EXPECT_EQ(std::string(target, static_cast<std::size_t>(n)), back.substr(13));
  {
    devicePort again(link);
    again.Write(cmd(0x06, 0x02, {}));
    const Bytes after = again.ReadUntil([](const Bytes& b) {
      return testwire::Mixed(b).als["05 01"] == 1 && testwire::Mixed(b).nmea["GNGGA"] >= 2;
    });
    EXPECT_EQ(testwire::Mixed(after).bad, 0);
  }
  EXPECT_EQ(sim.Stop(), 0) << sim.output();
  EXPECT_TRUE(has(sim.output(), "summary: 2 commands (2 ACK,")) << sim.output();
  EXPECT_TRUE(has(sim.output(), "faults: replugs x1, unplugs x1\n")) << sim.output();
  std::ifstream in(json);
  ASSERT_TRUE(in) << "no " << json;
  EXPECT_EQ(nlohmann::json::parse(in)["faults"], (nlohmann::json{{"replugs", 1}, {"unplugs", 1}}));
}

// The ACK of the restart command reaches the program before the device goes;
// the returned device greets the next program with its start-up sentence
// before the streams resume.
TEST(RxsimProcess, RestartsAfterAcknowledgingSaveAndRestart) {
  TempDir dir;
  const std::string link = dir.Join("gnss");
  const std::string json = dir.Join("summary.json");
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-link", link, "-reboot-on", "06:09", "-reboot-time", "300ms", "-nmea",
                                           "GGA", "-nmea-rate", "100ms", "-summary-json", json}));
  {
    devicePort port(link);
    port.Write(Cat({cmd(0x06, 0x01, {}), cmd(0x06, 0x09, {})}));
    bool ended = false;
    Bytes before = port.ReadUntil([](const Bytes&) { return false; }, kPatience, &ended);
    EXPECT_TRUE(ended) << "the device stayed up";
    EXPECT_EQ(testwire::Mixed(before).als["05 01"], 2) << "the restart's ACK was lost";
  }
  EXPECT_EQ(lineStarting(sim, "device gone: "), "device gone: restarting") << sim.output();
  ASSERT_FALSE(lineStarting(sim, "device back: ").empty()) << sim.output();
  {
    devicePort again(link);
    const Bytes after = again.ReadUntil([](const Bytes& b) { return testwire::Mixed(b).nmea["GNGGA"] >= 1; });
    const std::string text(after.begin(), after.end());
    EXPECT_EQ(text.rfind("$GPTXT,01,01,02,ORVELLO-RXSIM 1.0 started*", 0), 0u) << text;
    EXPECT_EQ(testwire::Mixed(after).nmea["GPTXT"], 1);
    EXPECT_EQ(testwire::Mixed(after).bad, 0);
  }
  EXPECT_EQ(sim.Stop(), 0) << sim.output();
  EXPECT_TRUE(has(sim.output(), "faults: restarts x1\n")) << sim.output();
  std::ifstream in(json);
  ASSERT_TRUE(in) << "no " << json;
  const nlohmann::json j = nlohmann::json::parse(in);
  EXPECT_EQ(j["faults"], (nlohmann::json{{"restarts", 1}}));
  EXPECT_EQ(j["sent"]["nmea"]["GPTXT"], 1);
}

// A rover fed MSM corrections through its device reports a float fix in
// GGA once they have come for -rover-float; before that, and for a damaged
// frame or a station message, it stays single.
TEST(RxsimProcess, RoverReachesFloatOnCorrections) {
  TempDir dir;
  const std::string json = dir.Join("summary.json");
  simChild sim;
  ASSERT_NO_FATAL_FAILURE(sim.StartDevice({"-rover", "-nmea-rate", "100ms", "-rover-float", "1s", "-summary-json",
                                           json}));
  devicePort port(sim.device());
  Bytes got = port.ReadUntil([](const Bytes& b) { return !testwire::Gga(b).empty(); });
  ASSERT_FALSE(testwire::Gga(got).empty()) << sim.output();
  const std::vector<std::string> first = testwire::Gga(got)[0];
  ASSERT_EQ(first.size(), 15u);
  EXPECT_EQ(first[6], "1");
  EXPECT_EQ(first[13], "") << "no age without corrections";

  Bytes damaged = testwire::MSMFrame(1077, 23);
  damaged.back() ^= 0xFF;
  port.Write(Cat({damaged, RTCMFrame(RTCMPayload(1005, 19, 0))}));
  // Corrections until the fix is float: how many that takes is the
  // simulator's clock's business, so the test only bounds the wait.
  std::vector<std::string> floatGGA;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (floatGGA.empty() && std::chrono::steady_clock::now() < deadline) {
    port.Write(testwire::MSMFrame(1077, 23));
    const Bytes more = port.ReadUntil([](const Bytes&) { return false; }, 100ms);
    got.insert(got.end(), more.begin(), more.end());
    for (const std::vector<std::string>& g : testwire::Gga(got)) {
      ASSERT_EQ(g.size(), 15u);
      if (g[6] == "5") {
        floatGGA = g;
        break;
      }
      EXPECT_EQ(g[6], "1") << "before float";
    }
  }
  ASSERT_FALSE(floatGGA.empty()) << sim.output();
  EXPECT_EQ(floatGGA[14], "0023");
  EXPECT_FALSE(floatGGA[13].empty()) << "the age of the corrections";
  EXPECT_EQ(testwire::Mixed(got).bad, 0);
  port.Close();

  EXPECT_EQ(sim.Stop(), 0) << sim.output();
  EXPECT_TRUE(has(sim.output(), "rover: corrections from station 23\n")) << sim.output();
  EXPECT_TRUE(has(sim.output(), "rover: fix float after ")) << sim.output();
  std::ifstream in(json);
  ASSERT_TRUE(in) << "no " << json << "\n" << sim.output();
  const nlohmann::json j = nlohmann::json::parse(in)["rover"];
  EXPECT_EQ(j["bad_crc"], 1);
  EXPECT_EQ(j["other_frames"], 1);
  EXPECT_GE(j["corrections"].get<int>(), 2);
  EXPECT_EQ(j["station_id"], 23);
  EXPECT_EQ(j["reached"], "float");
  EXPECT_GE(j["float_at_s"].get<double>(), 1.0);
  EXPECT_TRUE(j["fixed_at_s"].is_null());
}

}  // namespace
}  // namespace rxsim
