/*
 * Drives whole runs through runConfigurationWith against a fake port and compares the outcome and
 * the printed text. The fixture fills a config and a runEnv whose opener lends out that port; a
 * test writes a command file, scripts answers in onWrite or queues bytes and failures, then runs.
 * Loading, reading and sending happen on real threads, so the intervals and timeouts a test picks
 * decide which event comes first. The last tests cover hex formatting and the serial dump, which
 * takes the same config and environment.
 */
#include "cmd/orvello/run.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvello/dump.h"
#include "internal/testsupport/ports.h"
#include "internal/testsupport/systext.h"
#include "internal/testsupport/tempdir.h"

namespace orvello {
namespace {

using testsupport::ALSPacket;
using testsupport::Bytes;
using testsupport::FakePort;
using testsupport::RTCMMessage;

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = std::make_shared<FakePort>();
    env_.captureSignals = false;
    env_.out = &out_;
    env_.ackTimeout = std::chrono::milliseconds(300);
    // Reads port_ when the run opens it, not when the lambda is made: a test may put a new
    // FakePort in port_ between runs, and copies of env_ follow along.
    env_.openPort = [this](const serialx::Options& o) {
      opened_ = o;
      // The run owns what it opens; the fixture keeps the fake alive beyond it.
      return std::pair<std::unique_ptr<serialx::Port>, errs::Error>(testsupport::Borrow(port_), errs::Error());
    };
    cfg_.device = "/dev/fake";
    cfg_.baud = 230400;
    cfg_.interval = std::chrono::milliseconds(10);
    cfg_.readTimeout = std::chrono::milliseconds(200);
    cfg_.mode = modeCustom;
  }
  // Also points cfg_ at the file, so it has to come before the run, and a later call undoes a
  // commandFile set by hand.
  std::string writeCommands(const std::string& body) {
    cfg_.commandFile = dir_.Write("cmds.cmd", body);
    return cfg_.commandFile;
  }

  testsupport::TempDir dir_{"orvello-run"};
  std::shared_ptr<FakePort> port_;
  std::ostringstream out_;
  runEnv env_;
  config cfg_;
  serialx::Options opened_;
};

// The '#' line is echoed without its mark as "two commands". Bytes 2 and 3 of a command (06 01,
// then 06 02) are what the scripted answers send back as payload.
const char* kTwoCommands = "# two commands\nF1 D9 06 01 00 00 07 1C\nF1 D9 06 02 00 00 08 1E\n";

TEST_F(RunTest, AllAcknowledgedEndsWithSuccess) {
  std::string path = writeCommands(kTwoCommands);
  port_->onWrite = [](FakePort& p, const Bytes& cmd) { p.Inject(ALSPacket(0x05, 0x01, {cmd[2], cmd[3]})); };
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
  // The loop closes the port only on an end with status 0.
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
      {"one missing",
       [](FakePort& p, const Bytes& cmd) {
         // Only the first command ends in 01 at this index, so one ACK arrives for two commands
         // and the count never fills.
         if (cmd[3] == 0x01) p.Inject(ALSPacket(0x05, 0x01, {cmd[2], cmd[3]}));
       },
       1},
      {"NAK answers",
       [](FakePort& p, const Bytes& cmd) {
         // 0x0500 is printed as a received packet but is no acknowledgement, so the count stays at
         // 0.
         p.Inject(ALSPacket(0x05, 0x00, {cmd[2], cmd[3]}));
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    // Each case gets its own port, so no script or leftover input carries over from the case
    // before.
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
    p.Inject(RTCMMessage(1077));
    // Holds the write open so that the loop can take the 1077 frame while RTCM parsing is still
    // off.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Bytes later;
    for (int n : {1005, 1005, 1074}) {
      Bytes f = RTCMMessage(n);
      later.insert(later.end(), f.begin(), f.end());
    }
    Bytes corrupt = RTCMMessage(1230);
    // Damages the checksum at the end of the frame. The expected text has no line for 1230: the
    // frame is dropped without a warning.
    corrupt.back() ^= 0xFF;
    later.insert(later.end(), corrupt.begin(), corrupt.end());
    // A frame header that announces a payload of length 0, which gives the first warning.
    later.insert(later.end(), {0xD3, 0x00, 0x00});
    Bytes one = RTCMMessage(0, 1);
    later.insert(later.end(), one.begin(), one.end());
    // A third 1005, after the bad frames: the set of seen types outlasts parser errors, so it adds
    // no line.
    Bytes again = RTCMMessage(1005);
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
    cfg_.commandFile = dir_.Join("missing.cmd");
    runOutcome o = runConfigurationWith(cfg_, env_);
    EXPECT_EQ(o.fatal, "failed to load command file: open command file: open " + cfg_.commandFile + ": " +
                           testsupport::NoSuchFileText());
  }
  // Restores a readable command file, since the cases below must get past loading.
  writeCommands(kTwoCommands);
  {
    SCOPED_TRACE("open");
    runEnv env = env_;
    env.openPort = [](const serialx::Options&) {
      return std::pair<std::unique_ptr<serialx::Port>, errs::Error>(
          nullptr, errs::Error::Wrap("open serial port", serialx::MakeError(serialx::Kind::kBusy)));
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
    // The old port still carries writeFailure, which could end the run before the read error does.
    port_ = std::make_shared<FakePort>();
    port_->readFailure = errs::Error::New("input/output error");
    // Keeps the sender pausing after its first command, so neither its result nor the ACK timer
    // can come before the read failure.
    cfg_.interval = std::chrono::seconds(5);
    runOutcome o = runConfigurationWith(cfg_, env_);
    EXPECT_EQ(o.fatal, "serial read error: input/output error");
  }
}

TEST_F(RunTest, AnswersWaitingBeforeTheRunAreNotCounted) {
  writeCommands(kTwoCommands);
  // Left over from an earlier run; this receiver answers nothing now.
  const Bytes ack = ALSPacket(0x05, 0x01, {0x06, 0x01});
  // Three ACKs would be enough to match two commands. The run discards pending input after opening
  // the port and before starting the reader, so the count stays at 0.
  for (int i = 0; i < 3; ++i) port_->Inject(ack);
  runOutcome o = runConfigurationWith(cfg_, env_);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.fatal, "ALS ACK timeout after 300ms: sent 2 commands, received 0 ACKs");
  EXPECT_EQ(out_.str().find("received 0x0501"), std::string::npos) << out_.str();
}

TEST_F(RunTest, EarlyFullCountWaitsUntilEveryCommandIsWritten) {
  writeCommands("F1 D9 06 01 00 00 07 1C\nF1 D9 06 02 00 00 08 1E\nF1 D9 06 03 00 00 09 20\n");
  // With two ACKs per command the count reaches 3 at the second write, about 300 ms in, while the
  // third write is due at about 600 ms. The loop does not wait on the match signal until the
  // sender has reported.
  cfg_.interval = std::chrono::milliseconds(300);
  // Two answers per command: the count is full while the sender still pauses
  // before the third command.
  port_->onWrite = [](FakePort& p, const Bytes& cmd) {
    const Bytes ack = ALSPacket(0x05, 0x01, {cmd[2], cmd[3]});
    p.Inject(ack);
    p.Inject(ack);
  };
  runOutcome o = runConfigurationWith(cfg_, env_);
  EXPECT_EQ(o.status, 0) << o.fatal;
  EXPECT_EQ(port_->Writes().size(), 3u) << out_.str();
  const std::string s = out_.str();
  // Searched for rather than compared whole: how many surplus ACKs are read and logged before the
  // end depends on timing.
  EXPECT_NE(s.find("ALS ACK matched: sent 3 commands, received 3 ACKs\n"), std::string::npos) << s;
  EXPECT_TRUE(s.ends_with("command/ack cycle completed, configured successfully.\nexiting app.\n")) << s;
}

TEST_F(RunTest, RefusedTaskIsFatalWithTheSystemText) {
  writeCommands(kTwoCommands);
  port_->onWrite = [](FakePort& p, const Bytes& cmd) { p.Inject(ALSPacket(0x05, 0x01, {cmd[2], cmd[3]})); };
  const char* wants[] = {
      "failed to start command file loader: resource temporarily unavailable",
      "failed to start serial reader: resource temporarily unavailable",
      "failed to start command sender: resource temporarily unavailable",
  };
  // One counter serves both starters and follows the run's order: 1 is the loader, 2 the reader, 3
  // the sender. Starts before the refused one go through to real threads.
  for (int refused = 1; refused <= 3; ++refused) {
    SCOPED_TRACE(refused);
    int started = 0;
    runEnv env = env_;
    env.startLoader = [&](std::function<void()> body) {
      if (++started == refused) return std::pair<std::thread, errs::Error>(std::thread(), errs::FromErrno(EAGAIN));
      return startThread(std::move(body));
    };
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
    port_->onWrite = [](FakePort& p, const Bytes& cmd) { p.Inject(ALSPacket(0x05, 0x01, {cmd[2], cmd[3]})); };
  }
}

// Two lower-case digits per byte with the leading zero kept, single spaces between bytes and none
// at the ends; no bytes give an empty string.
TEST(FormatHex, Table) {
  struct Case {
    Bytes in;
    const char* want;
  };
  const Case cases[] = {{{}, ""}, {{0x0A}, "0a"}, {{0xF1, 0xD9, 0x05}, "f1 d9 05"}, {{0x00, 0xFF}, "00 ff"}};
  for (const Case& c : cases) EXPECT_EQ(formatHex(c.in), c.want);
}

// The bytes already queued are expected to be dumped before the failure is reported, so both the
// hex line and the fatal text appear.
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
