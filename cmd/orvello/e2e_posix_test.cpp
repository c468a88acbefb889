// The real binary against the receiver simulator over a pseudo-terminal.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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

class EndToEnd : public ::testing::Test {
 protected:
  void TearDown() override { sim_.reset(); }

  // Starts the simulator and returns the device to give to orvello.
  std::string startSim(std::vector<std::string> args) {
    args.insert(args.begin(), ORVELLO_RXSIM_BIN);
    sim_ = std::make_unique<Child>(args, dir_, "sim");
    EXPECT_TRUE(sim_->Started());
    EXPECT_TRUE(sim_->WaitFor("device: ")) << sim_->Out() << sim_->Err();
    std::smatch m;
    std::string out = sim_->Out();
    static const std::regex device("device: (\\S+)");
    if (!std::regex_search(out, m, device)) return "";
    return m[1];
  }

  std::unique_ptr<Child> orvello(std::vector<std::string> args) {
    args.insert(args.begin(), ORVELLO_BIN);
    auto c = std::make_unique<Child>(args, dir_, "orvello");
    EXPECT_TRUE(c->Started());
    return c;
  }

  std::string commandFile(int n) {
    // Group 0x06, sub 1..n, no payload.
    std::string body = "# " + std::to_string(n) + " test commands\n";
    for (int i = 1; i <= n; ++i) {
      const char* sep = "";
      for (std::uint8_t x : testsupport::AlsPacket(0x06, static_cast<std::uint8_t>(i))) {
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
                            "loading command file " + cmds + "\n"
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
  std::string dev = startSim({"-silent", "2", "-rtcm", "1005,1077", "-rate", "100ms", "-rtcm-after", "2",
                              "-corrupt-every", "5", "-zero-length"});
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
    EXPECT_EQ(out.rfind("running in --test mode; dumping serial data from " + dev + " @ 230400 baud\n", 0), 0u)
        << out;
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
    EXPECT_TRUE(run->Out().ends_with("failed to open serial port: open serial port: Serial port busy\n"))
        << run->Out();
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

}  // namespace
