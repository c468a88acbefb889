// The Win32 port against a real device. Under Wine, scripts/wine-tests.sh
// maps a COM port onto the receiver simulator's pseudo-terminal and names it
// in ORVELLO_TEST_COM; without it only the tests that need no device run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/serialx/serialx.h"
#include "internal/testsupport/wire.h"

namespace serialx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ALSPacket;
using testsupport::Bytes;

std::string testPort() {
  const char* v = std::getenv("ORVELLO_TEST_COM");
  return v ? v : "";
}

Options optionsFor(const std::string& device, std::chrono::nanoseconds timeout) {
  Options o;
  o.Device = device;
  o.BaudRate = 230400;
  o.ReadTimeout = timeout;
  return o;
}

TEST(WinOpen, MissingPortIsNotFound) {
  // Far above any port a test machine has.
  auto [port, err] = Open(optionsFor("COM199", 200ms));
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(err.Message(), "open serial port: Serial port not found");
  Kind k;
  ASSERT_TRUE(KindOf(err, &k));
  EXPECT_EQ(k, Kind::kNotFound);
}

class WinDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = testPort();
    if (device_.empty()) GTEST_SKIP() << "ORVELLO_TEST_COM names no device";
  }
  std::string device_;
};

TEST_F(WinDevice, SilentLineReadsEmptyAfterTheTimeout) {
  auto [port, err] = Open(optionsFor(device_, 200ms));
  ASSERT_FALSE(err) << err.Message();
  for (int i = 0; i < 3; ++i) {
    std::uint8_t buf[64];
    std::size_t n = 99;
    const auto start = Clock::now();
    errs::Error rerr = port->Read(buf, n);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(rerr) << rerr.Message();
    EXPECT_EQ(n, 0u);
    // Generous: only "it waited, and it came back".
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 5s);
  }
  EXPECT_FALSE(port->Close());
}

TEST_F(WinDevice, WrittenCommandsAreAnsweredAndReadBack) {
  auto [port, err] = Open(optionsFor(device_, 200ms));
  ASSERT_FALSE(err) << err.Message();
  // Not a command the simulator counts twice: what is left of a previous
  // test's answers is drained first.
  std::uint8_t buf[256];
  for (std::size_t n = 1; n > 0;) ASSERT_FALSE(port->Read(buf, n));

  // The simulator answers each well-formed packet with group 05, sub 01.
  const Bytes cmds[] = {ALSPacket(0x06, 0x01, {0x01, 0x00}), ALSPacket(0x06, 0x02, {0x01, 0x00})};
  for (const Bytes& c : cmds) {
    std::size_t n = 0;
    ASSERT_FALSE(port->Write(c, n));
  }
  Bytes got;
  const auto until = Clock::now() + 10s;
  while (got.size() < 20 && Clock::now() < until) {
    std::size_t n = 0;
    errs::Error rerr = port->Read(buf, n);
    ASSERT_FALSE(rerr) << rerr.Message();
    got.insert(got.end(), buf, buf + n);
  }
  // Two ACK packets of 10 bytes each: F1 D9 05 01 02 00 <id> ...
  ASSERT_EQ(got.size(), 20u);
  for (std::size_t at : {0u, 10u}) {
    EXPECT_EQ(got[at], 0xF1);
    EXPECT_EQ(got[at + 1], 0xD9);
    EXPECT_EQ(got[at + 2], 0x05);
    EXPECT_EQ(got[at + 3], 0x01);
  }
  EXPECT_FALSE(port->Close());
}

TEST_F(WinDevice, CloseEndsAReadWaitingWithoutTimeout) {
  auto [port, err] = Open(optionsFor(device_, 0ms));
  ASSERT_FALSE(err) << err.Message();
  std::uint8_t buf[64];
  // Leftovers from earlier tests would end the read at once: none may be there.
  ASSERT_FALSE(port->SetReadTimeout(50ms));
  for (std::size_t n = 1; n > 0;) ASSERT_FALSE(port->Read(buf, n));
  ASSERT_FALSE(port->SetReadTimeout(0ms));

  auto pending = std::async(std::launch::async, [&] {
    std::size_t n = 0;
    return port->Read(buf, n);
  });
  EXPECT_EQ(pending.wait_for(500ms), std::future_status::timeout) << "the read did not wait";
  const auto start = Clock::now();
  EXPECT_FALSE(port->Close());
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_LT(Clock::now() - start, 10s);
  errs::Error rerr = pending.get();
  Kind k;
  ASSERT_TRUE(KindOf(rerr, &k)) << rerr.Message();
  EXPECT_EQ(k, Kind::kClosed);
  EXPECT_EQ(rerr.Message().rfind("Port has been closed: ", 0), 0u) << rerr.Message();

  // A read started after the close fails with the system's error, not "closed".
  std::size_t n = 0;
  errs::Error after = port->Read(buf, n);
  EXPECT_TRUE(after);
  EXPECT_FALSE(KindOf(after, &k));
}

TEST_F(WinDevice, ModemLinesAndTimeoutsCanBeSetOnTheOpenPort) {
  for (bool level : {false, true}) {
    Options o = optionsFor(device_, 100ms);
    o.EnableDTR = level;
    o.EnableRTS = level;
    auto [port, err] = Open(o);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_FALSE(port->SetDTR(!level));
    EXPECT_FALSE(port->SetRTS(!level));
    EXPECT_FALSE(port->SetReadTimeout(1s));
    errs::Error tooLong = port->SetReadTimeout(std::chrono::milliseconds(4294967295LL));
    EXPECT_EQ(tooLong.Message(), "Timeout value invalid or not supported");
    EXPECT_FALSE(port->Close());
  }
}

}  // namespace
}  // namespace serialx
