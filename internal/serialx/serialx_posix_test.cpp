// The build's platform filter only looks at *_posix.cpp / *_win32.cpp, which a
// *_test.cpp name never matches, hence the guard around the whole file.
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/serialx/serialx.h"
#include "internal/serialx/speed_posix.h"

namespace serialx {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A pseudo-terminal pair: the port under test opens the slave by its path and
// the test plays the device on the master side.
class PtyTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body but still run TearDown. The slave's path
  // name is what the tests later hand to Open.
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0) << errno;
    char name[256];
    ASSERT_EQ(ttyname_r(slave_, name, sizeof name), 0);
    path_ = name;
  }
  // A descriptor is closed only if it is not negative: openpty may have failed, and
  // VanishedDeviceIsAReadErrorNotSilence closes the master itself and stores -1 so that it is not
  // closed twice.
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  Options options(std::int64_t baud = 230400, milliseconds timeout = milliseconds(200)) const {
    Options o;
    o.Device = path_;
    o.BaudRate = baud;
    o.ReadTimeout = timeout;
    return o;
  }

  // For tests that expect success: a failed Open is recorded as a non-fatal failure and the null
  // port handed on, so callers assert on it before use. The explicit move is needed because a
  // structured binding is not moved implicitly on return, and a unique_ptr cannot be copied.
  std::unique_ptr<Port> open(const Options& o) {
    auto [port, err] = Open(o);
    EXPECT_FALSE(err) << err.Message();
    return std::move(port);
  }

  // A short write counts as a failure. The assertion leaves just this helper, so the calling test
  // goes on after it.
  void writeMaster(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Whatever the master side receives within the wait.
  std::string readMaster(milliseconds wait) {
    std::string out;
    pollfd p{master_, POLLIN, 0};
    // The full wait applies to the first chunk. A hang-up without POLLIN ends the loop as well, as
    // there is nothing left to read.
    while (poll(&p, 1, static_cast<int>(wait.count())) > 0 && (p.revents & POLLIN) != 0) {
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      // Once bytes flow, 50 ms of quiet mark the end, so a caller passing 1000 ms does not pay
      // that second again after the last chunk.
      wait = milliseconds(50);
    }
    return out;
  }

  int master_ = -1;
  // Stays open beside the port's own descriptor. Line settings belong to the terminal, not to a
  // descriptor, so tcgetattr on this one shows what Open changed.
  int slave_ = -1;
  std::string path_;
};

// The parameter is the baud rate. WithParamInterface is added by hand because TestWithParam would
// bring in a second ::testing::Test base.
class LineSettingsTest : public PtyTest, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(LineSettingsTest, RawEightNoneOneAtTheGivenSpeed) {
  // Start from a cooked line with parity, flow control and another speed, so
  // every setting checked below has to be changed by Open.
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  before.c_iflag |= IXON | IXOFF | ICRNL | INPCK | ISTRIP;
  before.c_oflag |= OPOST | ONLCR;
  before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  // CSIZE is a mask over several bits, so it has to be cleared before CS7 is put in; or-ing alone
  // could leave another size behind. CREAD and CLOCAL are cleared because Open is expected to turn
  // them on.
  before.c_cflag = (before.c_cflag & ~(CSIZE | CREAD | CLOCAL)) | CS7 | PARENB | CSTOPB | CRTSCTS;
  cfsetspeed(&before, B1200);
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before), 0);

  Options o = options(GetParam());
  o.EnableDTR = true;  // a pty has no modem lines: that is nothing to set
  o.EnableRTS = true;
  auto port = open(o);
  ASSERT_NE(port, nullptr);

  termios t{};
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // Comparing with both bits, rather than with non-zero, fails if just one of them is set.
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));

  std::int64_t speed = 0;
  // The speed is compared as a plain number, since 250000 and 1234567 could not be expressed as a
  // termios constant.
  ASSERT_EQ(detail::LineSpeed(slave_, &speed), 0);
  EXPECT_EQ(speed, GetParam());
  EXPECT_FALSE(port->Close());
}

// Standard rates, the fast ones receivers use, and rates with no B-constant.
INSTANTIATE_TEST_SUITE_P(Speeds, LineSettingsTest,
                         ::testing::Values(9600, 115200, 230400, 460800, 921600, 250000, 1234567));

// A time-out is an empty success, not an error, and it must not wear off: the second pass has to
// wait just as long as the first.
TEST_F(PtyTest, SilentLineReadsZeroBytesAtEachTimeout) {
  auto port = open(options(230400, milliseconds(200)));
  ASSERT_NE(port, nullptr);
  std::array<std::uint8_t, 64> buf{};
  for (int i = 0; i < 2; ++i) {
    // Starts at 99 so that a zero afterwards proves Read wrote the count.
    std::size_t n = 99;
    const auto start = Clock::now();
    const errs::Error err = port->Read(buf, n);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(n, 0u);
    // The lower bound leaves 10 ms for timer rounding; the upper one is loose so that a loaded
    // machine does not fail the test.
    EXPECT_GE(took, milliseconds(190));
    EXPECT_LT(took, milliseconds(3000));
  }

  // A new time-out applies to the next read.
  ASSERT_FALSE(port->SetReadTimeout(milliseconds(600)));
  std::size_t n = 99;
  const auto start = Clock::now();
  EXPECT_FALSE(port->Read(buf, n));
  EXPECT_EQ(n, 0u);
  // 590 ms lies well above the old 200 ms, so a read still using the earlier time-out fails here.
  EXPECT_GE(Clock::now() - start, milliseconds(590));
  EXPECT_LT(Clock::now() - start, milliseconds(5000));
}

TEST_F(PtyTest, BytesPassBothWaysUntranslated) {
  auto port = open(options());
  ASSERT_NE(port, nullptr);
  // CR, LF, NUL, XON/XOFF, Ctrl-C and a parity-looking 0xFF would all be
  // changed, eaten or echoed by a line that is not raw.
  const std::string incoming("\xF1\xD9\x05\x01\x00\r\n\x11\x13\x03\xFF", 11);
  writeMaster(incoming);

  std::array<std::uint8_t, 2048> buf{};
  std::size_t n = 0;
  ASSERT_FALSE(port->Read(buf, n));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), n), incoming);

  // The length is given explicitly because the text holds a NUL, at which a plain C string would
  // end after two bytes.
  const std::string outgoing("\n\r\x00\x11\x13\xFF", 6);
  ASSERT_FALSE(port->Write({reinterpret_cast<const std::uint8_t*>(outgoing.data()), outgoing.size()}, n));
  EXPECT_EQ(n, outgoing.size());
  // Comparing the whole string also catches additions: with ONLCR still on, the leading LF would
  // arrive as CR LF.
  EXPECT_EQ(readMaster(milliseconds(1000)), outgoing);  // and no echo of the incoming bytes
}

// Six bytes are waiting and the first buffer holds four, so "abcd" goes out and "ef" has to
// survive for the next call.
TEST_F(PtyTest, ReadHandsOverOnlyWhatFitsAndKeepsTheRest) {
  auto port = open(options());
  ASSERT_NE(port, nullptr);
  writeMaster("abcdef");
  std::array<std::uint8_t, 4> small{};
  std::size_t n = 0;
  ASSERT_FALSE(port->Read(small, n));
  ASSERT_EQ(n, 4u);
  std::array<std::uint8_t, 16> rest{};
  ASSERT_FALSE(port->Read(rest, n));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.data()), n), "ef");
}

// A time-out of zero means no limit. The read runs on its own thread so that the test can watch it
// stay blocked.
TEST_F(PtyTest, WithoutTimeoutReadWaitsForData) {
  auto port = open(options(230400, milliseconds(0)));
  ASSERT_NE(port, nullptr);
  std::atomic<bool> done{false};
  std::size_t n = 0;
  errs::Error err;
  std::array<std::uint8_t, 16> buf{};
  std::thread reader([&] {
    err = port->Read(buf, n);
    done = true;
  });
  std::this_thread::sleep_for(milliseconds(400));
  // Not an ASSERT: leaving the test here would destroy a joinable thread, which terminates the
  // process.
  EXPECT_FALSE(done.load()) << "read returned on a silent line without a time-out";
  writeMaster("Z");
  // The join also makes err, n and buf readable here without a lock, as the reader thread has
  // finished writing them.
  reader.join();
  EXPECT_FALSE(err) << err.Message();
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(buf[0], 'Z');
}

TEST_F(PtyTest, CloseWakesPendingReadWithClosedKind) {
  // Neither case can end by itself in time: zero waits without limit and the other for a minute. A
  // return within the 5 seconds allowed below is therefore the work of Close.
  for (const milliseconds timeout : {milliseconds(0), milliseconds(60000)}) {
    SCOPED_TRACE(timeout.count());
    auto port = open(options(230400, timeout));
    ASSERT_NE(port, nullptr);
    std::size_t n = 99;
    errs::Error err;
    std::array<std::uint8_t, 16> buf{};
    std::thread reader([&] { err = port->Read(buf, n); });
    // Gives the reader time to be inside Read. A read that starts after the close gets EBADF
    // instead, as checked further down.
    std::this_thread::sleep_for(milliseconds(100));
    const auto start = Clock::now();
    EXPECT_FALSE(port->Close());
    reader.join();
    EXPECT_LT(Clock::now() - start, milliseconds(5000));
    EXPECT_EQ(err.Message(), "Port has been closed");
    Kind kind = Kind::kOther;
    EXPECT_TRUE(KindOf(err, &kind) && kind == Kind::kClosed);
    EXPECT_EQ(n, 0u);

    // Started after the close: the system's error, and the port stays inert.
    err = port->Read(buf, n);
    EXPECT_EQ(err.Message(), errs::FromErrno(EBADF).Message());
    EXPECT_EQ(n, 0u);
    const std::uint8_t byte = 1;
    EXPECT_TRUE(port->Write({&byte, 1}, n));
    // Closing twice is no error.
    EXPECT_FALSE(port->Close());
  }
}

// A write cut short by Close reports both the closed error and how many bytes were taken before
// it, so n must lie between 0 and 8388608, both excluded.
TEST_F(PtyTest, CloseWakesWriteWaitingForRoom) {
  auto port = open(options());
  ASSERT_NE(port, nullptr);
  // Far more than the pty buffers while nobody reads the master.
  const std::vector<std::uint8_t> big(8 << 20, 0x55);
  std::size_t n = 0;
  errs::Error err;
  std::thread writer([&] { err = port->Write(big, n); });
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(port->Close());
  writer.join();
  EXPECT_EQ(err.Message(), "Port has been closed");
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, big.size());
}

TEST_F(PtyTest, LargeWriteArrivesCompleteThroughSlowDrain) {
  auto port = open(options());
  ASSERT_NE(port, nullptr);
  std::vector<std::uint8_t> data(1 << 20);
  // Mixing in the block number makes neighbouring 256-byte blocks differ: byte 0 is 0, while byte
  // 256 is the low byte of 1792 ^ 1, which is 1. A lost or repeated block thus shows up in the
  // comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8));

  std::vector<std::uint8_t> got;
  std::atomic<bool> writeDone{false};
  std::thread drain([&] {
    while (got.size() < data.size()) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 500) <= 0) {
        // Silence ends the drain only once Write has returned; before that it may just be a slow
        // writer. Without this exit, lost bytes would leave the loop waiting forever.
        if (writeDone) break;
        continue;
      }
      std::uint8_t buf[4096];
      const ssize_t r = read(master_, buf, sizeof buf);
      if (r <= 0) break;
      got.insert(got.end(), buf, buf + r);
      // Pausing after each chunk of at most 4096 bytes keeps the reader behind, so that Write has
      // to wait for room along the way.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::size_t n = 0;
  const errs::Error err = port->Write(data, n);
  // Has to come before the join, because the drain thread relies on it to give up when bytes are
  // missing.
  writeDone = true;
  drain.join();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(n, data.size());
  EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size() << " bytes";
}

TEST_F(PtyTest, VanishedDeviceIsAReadErrorNotSilence) {
  auto port = open(options(230400, milliseconds(10000)));
  ASSERT_NE(port, nullptr);
  close(master_);
  // Tells TearDown that the master is gone already; the number could meanwhile belong to another
  // descriptor.
  master_ = -1;
  std::array<std::uint8_t, 16> buf{};
  // A zero-byte answer here would have the reader retry forever.
  for (int i = 0; i < 3; ++i) {
    std::size_t n = 99;
    const auto start = Clock::now();
    const errs::Error err = port->Read(buf, n);
    EXPECT_EQ(err.Message(), errs::FromErrno(EIO).Message());
    EXPECT_EQ(n, 0u);
    // Half the 10-second time-out, so an error that came only after waiting it out would fail.
    EXPECT_LT(Clock::now() - start, milliseconds(5000)) << "waited for the time-out instead";
  }
  std::size_t n = 0;
  const std::uint8_t cmd[] = {0xF1, 0xD9};
  EXPECT_EQ(port->Write(cmd, n).Message(), errs::FromErrno(EIO).Message());
}

TEST_F(PtyTest, SecondOpenIsBusyUntilTheFirstCloses) {
  auto first = open(options());
  ASSERT_NE(first, nullptr);
  // Calls Open directly, since the fixture's open would record the expected refusal as a test
  // failure.
  auto [second, err] = Open(options());
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(err.Message(), "open serial port: Serial port busy");
  Kind kind = Kind::kOther;
  EXPECT_TRUE(KindOf(err, &kind) && kind == Kind::kBusy);

  // The first port object still exists afterwards, so it is Close and not the destructor that has
  // to give the device up.
  EXPECT_FALSE(first->Close());
  auto third = open(options());
  EXPECT_NE(third, nullptr);
}

TEST_F(PtyTest, DiscardInputDropsOnlyWhatCameBefore) {
  writeMaster("stale answers");
  auto port = open(options());
  ASSERT_NE(port, nullptr);
  // The pty hands bytes on asynchronously: let the stale ones arrive first.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(port->DiscardInput());
  writeMaster("fresh");
  std::array<std::uint8_t, 64> buf{};
  std::size_t n = 0;
  EXPECT_FALSE(port->Read(buf, n));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)), "fresh");
}

TEST_F(PtyTest, OpenLeavesTheTtyNotExclusive) {
  // The tty's own exclusive flag would outlive a killed process.
  auto port = open(options());
  ASSERT_NE(port, nullptr);
  // A value the ioctl does not report, so the zero below must come from the system.
  int excl = -1;
  ASSERT_EQ(ioctl(slave_, TIOCGEXCL, &excl), 0);
  EXPECT_EQ(excl, 0);
}

TEST_F(PtyTest, RefusedSpeedIsAnInvalidPortAndFreesTheDevice) {
  // A pty takes any 32-bit rate; beyond that no driver can be asked.
  auto [port, err] = Open(options(5000000000LL));
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(err.Message(), "open serial port: Invalid serial port");
  // Opening once more with an ordinary rate shows that the failed attempt left no hold on the
  // device.
  auto again = open(options());
  EXPECT_NE(again, nullptr);
}

TEST_F(PtyTest, TooLongTimeoutClosesThePortAgain) {
  struct Case {
    std::chrono::nanoseconds timeout;
    // An empty text stands for success, because an error object without an error has an empty
    // message.
    const char* want;
  };
  const Case cases[] = {
      {milliseconds(4294967295LL), "set read timeout: Timeout value invalid or not supported"},
      {milliseconds(4294967294LL), ""},
      {milliseconds(-5), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Options o = options();
    o.ReadTimeout = c.timeout;
    auto [port, err] = Open(o);
    EXPECT_EQ(err.Message(), c.want);
    // A port is returned exactly when no error is expected, never together with one.
    EXPECT_EQ(port == nullptr, *c.want != '\0');
    // Whatever happened, the device is free again once nothing holds a port.
    port.reset();
    auto again = open(options());
    EXPECT_NE(again, nullptr);
  }
}

// The iterator's own descriptor is counted too. That cancels out, since only two results of this
// function are compared with each other.
int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(OpenFailureTest, KindsAndNothingLeftOpen) {
  const std::string dir = ::testing::TempDir() + "serialx-open-failure";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/plain.txt";
  {
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }

  struct Case {
    std::string device;
    std::string want;
  };
  const Case cases[] = {
      {dir + "/missing", "open serial port: Serial port not found"},
      {file, "open serial port: Invalid serial port"},
      {"/dev/null", "open serial port: Invalid serial port"},
      {dir, "open serial port: " + errs::FromErrno(EISDIR).Message()},
  };
  // Where /proc is missing, just the messages are checked.
  const bool countable = std::filesystem::exists("/proc/self/fd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const int before = countable ? openDescriptors() : 0;
    Options o;
    o.Device = c.device;
    o.BaudRate = 230400;
    auto [port, err] = Open(o);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(err.Message(), c.want);
    if (countable) {
      // Some of these paths can be opened and are refused only afterwards, so the descriptor must
      // have been closed again on the way out.
      EXPECT_EQ(openDescriptors(), before);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace serialx

#endif  // !defined(_WIN32)
