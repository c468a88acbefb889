#include "cmd/orvello/run.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvello/dump.h"
#include "internal/rtcm/crc24q.h"

namespace orvello {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes alsPacket(std::uint8_t group, std::uint8_t sub, Bytes payload = {}) {
  Bytes p = {0xF1, 0xD9, group, sub, static_cast<std::uint8_t>(payload.size()),
             static_cast<std::uint8_t>(payload.size() >> 8)};
  for (std::uint8_t byte : payload) p.push_back(byte);
  std::uint8_t a = 0, b = 0;
  for (std::size_t i = 2; i < p.size(); ++i) {
    a = static_cast<std::uint8_t>(a + p[i]);
    b = static_cast<std::uint8_t>(b + a);
  }
  p.push_back(a);
  p.push_back(b);
  return p;
}

Bytes rtcmFrame(int number, std::size_t len = 8) {
  Bytes p = {0xD3, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  Bytes payload(len, 0);
  if (len >= 2) {
    payload[0] = static_cast<std::uint8_t>(number >> 4);
    payload[1] = static_cast<std::uint8_t>((number & 0x0F) << 4);
  }
  p.insert(p.end(), payload.begin(), payload.end());
  std::uint32_t crc = rtcm::crc24q(p);
  p.push_back(static_cast<std::uint8_t>(crc >> 16));
  p.push_back(static_cast<std::uint8_t>(crc >> 8));
  p.push_back(static_cast<std::uint8_t>(crc));
  return p;
}

// A receiver in memory: what the test queues is read back in chunks, and each
// write may trigger an answer.
class FakePort final : public serialx::Port {
 public:
  std::function<void(FakePort&, const Bytes&)> onWrite;
  errs::Error readFailure;   // returned once the queued bytes are drained
  errs::Error writeFailure;  // returned by every write

  void Inject(const Bytes& b) {
    std::lock_guard<std::mutex> lk(mu_);
    rx_.insert(rx_.end(), b.begin(), b.end());
    cv_.notify_all();
  }
  // Queues b after d, from another thread.
  void InjectLater(const Bytes& b, std::chrono::milliseconds d) {
    std::thread([this, b, d] {
      std::this_thread::sleep_for(d);
      Inject(b);
    }).detach();
  }
  std::vector<Bytes> Writes() {
    std::lock_guard<std::mutex> lk(mu_);
    return writes_;
  }
  bool Closed() {
    std::lock_guard<std::mutex> lk(mu_);
    return closed_;
  }

  errs::Error Read(std::span<std::uint8_t> buf, std::size_t& n) override {
    std::unique_lock<std::mutex> lk(mu_);
    n = 0;
    cv_.wait_for(lk, std::chrono::milliseconds(20), [&] { return !rx_.empty() || closed_ || readFailure; });
    if (closed_) return serialx::MakeError(serialx::Kind::Closed);
    while (n < buf.size() && !rx_.empty()) {
      buf[n++] = rx_.front();
      rx_.pop_front();
    }
    if (n == 0 && readFailure) return readFailure;
    return {};
  }
  errs::Error Write(std::span<const std::uint8_t> buf, std::size_t& n) override {
    n = buf.size();
    if (writeFailure) return writeFailure;
    Bytes b(buf.begin(), buf.end());
    {
      std::lock_guard<std::mutex> lk(mu_);
      writes_.push_back(b);
    }
    if (onWrite) onWrite(*this, b);
    return {};
  }
  errs::Error SetReadTimeout(std::chrono::nanoseconds) override { return {}; }
  errs::Error DiscardInput() override {
    std::lock_guard<std::mutex> lk(mu_);
    rx_.clear();
    return {};
  }
  errs::Error SetDTR(bool) override { return {}; }
  errs::Error SetRTS(bool) override { return {}; }
  errs::Error Close() override {
    std::lock_guard<std::mutex> lk(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::uint8_t> rx_;
  std::vector<Bytes> writes_;
  bool closed_ = false;
};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orvello_run_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    port_ = std::make_shared<FakePort>();
    env_.captureSignals = false;
    env_.out = &out_;
    env_.ackTimeout = std::chrono::milliseconds(300);
    env_.openPort = [this](const serialx::Options& o) {
      opened_ = o;
      // The run owns what it opens; the fixture keeps the fake alive beyond it.
      struct Handle final : serialx::Port {
        std::shared_ptr<FakePort> p;
        errs::Error Read(std::span<std::uint8_t> b, std::size_t& n) override { return p->Read(b, n); }
        errs::Error Write(std::span<const std::uint8_t> b, std::size_t& n) override { return p->Write(b, n); }
        errs::Error SetReadTimeout(std::chrono::nanoseconds t) override { return p->SetReadTimeout(t); }
        errs::Error DiscardInput() override { return p->DiscardInput(); }
        errs::Error SetDTR(bool v) override { return p->SetDTR(v); }
        errs::Error SetRTS(bool v) override { return p->SetRTS(v); }
        errs::Error Close() override { return p->Close(); }
      };
      auto h = std::make_unique<Handle>();
      h->p = port_;
      return std::pair<std::unique_ptr<serialx::Port>, errs::Error>(std::move(h), errs::Error());
    };
    cfg_.device = "/dev/fake";
    cfg_.baud = 230400;
    cfg_.interval = std::chrono::milliseconds(10);
    cfg_.readTimeout = std::chrono::milliseconds(200);
    cfg_.mode = modeCustom;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string writeCommands(const std::string& body) {
    auto p = dir_ / "cmds.cmd";
    std::ofstream(p) << body;
    cfg_.commandFile = p.string();
    return p.string();
  }

  std::filesystem::path dir_;
  std::shared_ptr<FakePort> port_;
  std::ostringstream out_;
  runEnv env_;
  config cfg_;
  serialx::Options opened_;
};

const char* kTwoCommands = "# two commands\nF1 D9 06 01 00 00 07 1C\nF1 D9 06 02 00 00 08 1E\n";

TEST_F(RunTest, AllAcknowledgedEndsWithSuccess) {
  std::string path = writeCommands(kTwoCommands);
  port_->onWrite = [](FakePort& p, const Bytes& cmd) { p.Inject(alsPacket(0x05, 0x01, {cmd[2], cmd[3]})); };
  cfg_.interval = std::chrono::milliseconds(100);
  runOutcome o = runConfigurationWith(cfg_, env_);
  EXPECT_EQ(o.status, 0) << o.fatal;
  EXPECT_EQ(out_.str(), "starting orvello: device=/dev/fake baud=230400 command_file=" + path +
                            " interval=100ms\n"
                            "loading command file " +
                            path +
                            "\n"
                            "two commands\n"
                            "received 0x0501 ALS packet\n"
                            "received 0x0501 ALS packet\n"
                            "ALS ACK matched: sent 2 commands, received 2 ACKs\n"
                            "command/ack cycle completed, configured successfully.\n"
                            "exiting app.\n");
  EXPECT_TRUE(port_->Closed());
  ASSERT_EQ(port_->Writes().size(), 2u);
  EXPECT_EQ(opened_.Device, "/dev/fake");
  EXPECT_EQ(opened_.ReadTimeout, std::chrono::milliseconds(200));
}

TEST_F(RunTest, MissingOrNegativeAcknowledgementTimesOut) {
  struct Case {
    const char* name;
    std::function<void(FakePort&, const Bytes&)> answer;
    int acks;
  };
  const Case cases[] = {
      {"one missing", [](FakePort& p, const Bytes& cmd) {
         if (cmd[3] == 0x01) p.Inject(alsPacket(0x05, 0x01, {cmd[2], cmd[3]}));
       }, 1},
      {"NAK answers", [](FakePort& p, const Bytes& cmd) { p.Inject(alsPacket(0x05, 0x00, {cmd[2], cmd[3]})); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    port_ = std::make_shared<FakePort>();
    writeCommands(kTwoCommands);
    port_->onWrite = c.answer;
    runOutcome o = runConfigurationWith(cfg_, env_);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.fatal, "ALS ACK timeout after 300ms: sent 2 commands, received " + std::to_string(c.acks) + " ACKs");
    EXPECT_EQ(out_.str().find("configured successfully"), std::string::npos);
  }
}

TEST_F(RunTest, RtcmTypesAfterSendingArePrintedOnce) {
  writeCommands("F1 D9 06 01 00 00 07 1C\n");
  env_.ackTimeout = std::chrono::milliseconds(1500);
  port_->onWrite = [](FakePort& p, const Bytes&) {
    // Arrives while the command is still being written: never reported.
    p.Inject(rtcmFrame(1077));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Bytes later;
    for (int n : {1005, 1005, 1074}) {
      Bytes f = rtcmFrame(n);
      later.insert(later.end(), f.begin(), f.end());
    }
    Bytes corrupt = rtcmFrame(1230);
    corrupt.back() ^= 0xFF;
    later.insert(later.end(), corrupt.begin(), corrupt.end());
    later.insert(later.end(), {0xD3, 0x00, 0x00});
    Bytes one = rtcmFrame(0, 1);
    later.insert(later.end(), one.begin(), one.end());
    Bytes again = rtcmFrame(1005);
    later.insert(later.end(), again.begin(), again.end());
    p.InjectLater(later, std::chrono::milliseconds(400));
  };
  runOutcome o = runConfigurationWith(cfg_, env_);
  EXPECT_EQ(o.fatal, "ALS ACK timeout after 1.5s: sent 1 commands, received 0 ACKs");
  std::string s = out_.str();
  std::string tail = s.substr(s.find("received"));
  EXPECT_EQ(tail,
            "received 1005\n"
            "received 1074\n"
            "rtcm parser warning: invalid rtcm payload length 0\n"
            "rtcm parser warning: invalid message type\n");
}

TEST_F(RunTest, FailuresAreFatalWithTheirCause) {
  {
    SCOPED_TRACE("load");
    cfg_.commandFile = (dir_ / "missing.cmd").string();
    runOutcome o = runConfigurationWith(cfg_, env_);
    EXPECT_EQ(o.fatal, "failed to load command file: open command file: open " + cfg_.commandFile +
                           ": no such file or directory");
  }
  writeCommands(kTwoCommands);
  {
    SCOPED_TRACE("open");
    runEnv env = env_;
    env.openPort = [](const serialx::Options&) {
      return std::pair<std::unique_ptr<serialx::Port>, errs::Error>(
          nullptr, errs::Error::Wrap("open serial port", serialx::MakeError(serialx::Kind::Busy)));
    };
    runOutcome o = runConfigurationWith(cfg_, env);
    EXPECT_EQ(o.fatal, "failed to open serial port: open serial port: Serial port busy");
  }
  {
    SCOPED_TRACE("write");
    port_->writeFailure = errs::Error::New("input/output error");
    runOutcome o = runConfigurationWith(cfg_, env_);
    EXPECT_EQ(o.fatal, "command transmission failed: write command 1: input/output error");
  }
  {
    SCOPED_TRACE("read");
    port_ = std::make_shared<FakePort>();
    port_->readFailure = errs::Error::New("input/output error");
    cfg_.interval = std::chrono::seconds(5);
    runOutcome o = runConfigurationWith(cfg_, env_);
    EXPECT_EQ(o.fatal, "serial read error: input/output error");
  }
}

TEST_F(RunTest, AnswersWaitingBeforeTheRunAreNotCounted) {
  writeCommands(kTwoCommands);
  // Left over from an earlier run; this receiver answers nothing now.
  const Bytes ack = alsPacket(0x05, 0x01, {0x06, 0x01});
  for (int i = 0; i < 3; ++i) port_->Inject(ack);
  runOutcome o = runConfigurationWith(cfg_, env_);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.fatal, "ALS ACK timeout after 300ms: sent 2 commands, received 0 ACKs");
  EXPECT_EQ(out_.str().find("received 0x0501"), std::string::npos) << out_.str();
}

TEST_F(RunTest, EarlyFullCountWaitsUntilEveryCommandIsWritten) {
  writeCommands("F1 D9 06 01 00 00 07 1C\nF1 D9 06 02 00 00 08 1E\nF1 D9 06 03 00 00 09 20\n");
  cfg_.interval = std::chrono::milliseconds(300);
  // Two answers per command: the count is full while the sender still pauses
  // before the third command.
  port_->onWrite = [](FakePort& p, const Bytes& cmd) {
    const Bytes ack = alsPacket(0x05, 0x01, {cmd[2], cmd[3]});
    p.Inject(ack);
    p.Inject(ack);
  };
  runOutcome o = runConfigurationWith(cfg_, env_);
  EXPECT_EQ(o.status, 0) << o.fatal;
  EXPECT_EQ(port_->Writes().size(), 3u) << out_.str();
  const std::string s = out_.str();
  EXPECT_NE(s.find("ALS ACK matched: sent 3 commands, received 3 ACKs\n"), std::string::npos) << s;
  EXPECT_TRUE(s.ends_with("command/ack cycle completed, configured successfully.\nexiting app.\n")) << s;
}

TEST_F(RunTest, RefusedTaskIsFatalWithTheSystemText) {
  writeCommands(kTwoCommands);
  port_->onWrite = [](FakePort& p, const Bytes& cmd) { p.Inject(alsPacket(0x05, 0x01, {cmd[2], cmd[3]})); };
  const char* wants[] = {
      "failed to start command file loader: resource temporarily unavailable",
      "failed to start serial reader: resource temporarily unavailable",
      "failed to start command sender: resource temporarily unavailable",
  };
  for (int refused = 1; refused <= 3; ++refused) {
    SCOPED_TRACE(refused);
    int started = 0;
    runEnv env = env_;
    env.startTask = [&](std::function<void()> body) {
      if (++started == refused) return errs::FromErrno(EAGAIN);
      return startDetached(std::move(body));
    };
    runOutcome o = runConfigurationWith(cfg_, env);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.fatal, wants[refused - 1]);
    EXPECT_EQ(out_.str().find("configured successfully"), std::string::npos);
    // Let a reader that did start see the port closed before the next case.
    port_->Close();
    port_ = std::make_shared<FakePort>();
    port_->onWrite = [](FakePort& p, const Bytes& cmd) { p.Inject(alsPacket(0x05, 0x01, {cmd[2], cmd[3]})); };
  }
}

TEST(FormatHex, Table) {
  struct Case {
    Bytes in;
    const char* want;
  };
  const Case cases[] = {{{}, ""}, {{0x0A}, "0a"}, {{0xF1, 0xD9, 0x05}, "f1 d9 05"}, {{0x00, 0xFF}, "00 ff"}};
  for (const Case& c : cases) EXPECT_EQ(formatHex(c.in), c.want);
}

TEST_F(RunTest, DumpPrintsEachReadAndStopsOnReadFailure) {
  cfg_.test = true;
  port_->Inject({0xF1, 0xD9, 0x05});
  port_->readFailure = errs::Error::New("input/output error");
  runOutcome o = runSerialDumpWith(cfg_, env_);
  EXPECT_EQ(o.fatal, "serial dump read error: input/output error");
  EXPECT_EQ(out_.str(),
            "running in --test mode; dumping serial data from /dev/fake @ 230400 baud\n"
            "serial dump (3 bytes): f1 d9 05\n");
}

}  // namespace
}  // namespace orvello
