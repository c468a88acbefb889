// A live command's session: its deadlines are on the command's clock, and a
// stop request ends it.
#include "cmd/orvtool/session.h"

#include <array>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/baud.h"
#include "cmd/orvtool/monitor.h"
#include "internal/testsupport/ports.h"

namespace orvtool {
namespace {

using namespace std::chrono_literals;

// Gives the session a borrowed handle to a fake port that the test also holds, so the test can
// inject bytes and see whether the port was closed. The clock stands still unless a test moves it,
// which makes deadlines exact. env.now captures `this`, so a fixture must stay in place and
// outlive its session.
struct Fixture {
  std::shared_ptr<testsupport::FakePort> port = std::make_shared<testsupport::FakePort>();
  std::ostringstream out, err;
  LiveClock::time_point now{};
  Env env{.out = out, .err = err, .capture = nullptr};

  Fixture() {
    env.open = [p = port](const serialx::Options&) { return std::make_pair(testsupport::Borrow(p), errs::Error()); };
    env.now = [this] { return now; };
  }
};

// The wait was measured on the steady clock, so a deadline on the command's
// own clock was missed or overrun.
TEST(Session, ADeadlineIsOnTheCommandsClock) {
  Fixture f;
  f.port->Inject({1, 2, 3});
  stop::Source src;
  auto [s, err] = Session::Open(PortFlags{.device = "/dev/ttyTEST"}, f.env, src.GetToken());
  ASSERT_FALSE(err) << err.Message();
  std::array<std::uint8_t, 16> buf{};
  // Starts at a value no read here could give, so the 0 below must have been written by ReadUntil.
  std::size_t n = 99;
  // At 10 s a deadline of 5 s has passed, so the three waiting bytes stay unread; the next
  // deadline, 11 s, leaves 1 s and they arrive.
  f.now = LiveClock::time_point{} + 10s;
  EXPECT_FALSE(s->ReadUntil(LiveClock::time_point{} + 5s, buf, n));
  EXPECT_EQ(n, 0u) << "the deadline has passed on the command's clock";
  EXPECT_FALSE(s->ReadUntil(f.now + 1s, buf, n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(s->Now(), f.now);
}

TEST(Session, AStopEndsReadsWithItsCauseAndClosesThePort) {
  Fixture f;
  stop::Source src;
  auto [s, err] = Session::Open(PortFlags{.device = "/dev/ttyTEST"}, f.env, src.GetToken());
  ASSERT_FALSE(err) << err.Message();
  // No read is running yet: the port is closed by the waker, and the later ReadUntil returns the
  // cause from its first check without waiting for its hour.
  src.Cancel();
  EXPECT_TRUE(s->Stopped());
  EXPECT_TRUE(f.port->Closed());
  std::array<std::uint8_t, 16> buf{};
  std::size_t n = 0;
  EXPECT_TRUE(s->ReadUntil(f.now + 1h, buf, n) == stop::Canceled());
}

TEST(Session, AFailedOpenSaysSoAsOrvelloDoes) {
  Fixture f;
  // The checks inside the opener show that the flags reach the port's options; its error must then
  // come back behind the session's own prefix.
  f.env.open = [](const serialx::Options& o) {
    EXPECT_EQ(o.Device, "/dev/ttyTEST");
    EXPECT_EQ(o.BaudRate, 9600);
    EXPECT_TRUE(o.EnableDTR);
    return std::make_pair(std::unique_ptr<serialx::Port>(), errs::Error::New("no such device"));
  };
  stop::Source src;
  auto [s, err] = Session::Open(PortFlags{.device = "/dev/ttyTEST", .baud = 9600, .dtr = true}, f.env, src.GetToken());
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err.Message(), "failed to open serial port: no such device");
}

// The same path is tried until it opens, with the settings of the first
// open, and the wait is told how long the device has been away.
TEST(Session, AReopenTriesTheSamePathUntilItOpensWithTheSameSettings) {
  Fixture f;
  int calls = 0;
  std::vector<serialx::Options> asked;
  auto second = std::make_shared<testsupport::FakePort>();
  f.env.open = [&](const serialx::Options& o) {
    asked.push_back(o);
    // Each open costs 100 ms on the fake clock, while the 1 ms pauses are real time and don't move
    // it. The device is lost at 100 ms, after the first open, so `waiting` hears 0, 100, 200 and
    // 300 ms.
    f.now += 100ms;
    // Call 1 serves Session::Open, calls 2 to 4 are the failed tries and call 5 brings the second
    // port.
    if (++calls == 1) return std::make_pair(testsupport::Borrow(f.port), errs::Error());
    if (calls <= 4) return std::make_pair(std::unique_ptr<serialx::Port>(), errs::Error::New("no such file"));
    return std::make_pair(testsupport::Borrow(second), errs::Error());
  };
  stop::Source src;
  auto [s, err] = Session::Open(PortFlags{.device = "/dev/ttyTEST", .baud = 9600, .rts = true}, f.env, src.GetToken());
  ASSERT_FALSE(err) << err.Message();
  std::vector<LiveClock::duration> gone;
  ASSERT_FALSE(s->Reopen(
      f.now + 1h, [&](LiveClock::duration d) { gone.push_back(d); }, 1ms));
  EXPECT_EQ(calls, 5) << "three failed tries, then the one that opened";
  EXPECT_TRUE(f.port->Closed()) << "the lost port is closed";
  ASSERT_EQ(gone.size(), 4u);
  EXPECT_EQ(gone.front(), 0ms);
  EXPECT_EQ(gone.back(), 300ms);
  for (const serialx::Options& o : asked) {
    EXPECT_EQ(o.Device, "/dev/ttyTEST");
    EXPECT_EQ(o.BaudRate, 9600);
    EXPECT_TRUE(o.EnableRTS);
  }
  // Only the second port gets a byte, so reading one proves that the session switched ports.
  second->Inject({7});
  std::array<std::uint8_t, 4> buf{};
  std::size_t n = 0;
  EXPECT_FALSE(s->ReadUntil(f.now + 1s, buf, n));
  EXPECT_EQ(n, 1u) << "reads come from the reopened port";
  src.Cancel();
  EXPECT_TRUE(second->Closed()) << "a stop still reaches the reopened port";
}

// In the deadline case the clock starts at 0 and each failed try adds 1 s, so the check after the
// third try finds 3 s and gives up. In the stop case the clock doesn't matter, as the pause lasts
// an hour of real time.
TEST(Session, AReopenEndsAtItsDeadlineOrAtOnceOnAStop) {
  for (const bool stopIt : {false, true}) {
    SCOPED_TRACE(stopIt ? "stop" : "deadline");
    Fixture f;
    bool first = true;
    stop::Source src;
    f.env.open = [&](const serialx::Options&) {
      if (first) {
        first = false;
        return std::make_pair(testsupport::Borrow(f.port), errs::Error());
      }
      f.now += 1s;
      return std::make_pair(std::unique_ptr<serialx::Port>(), errs::Error::New("no such file"));
    };
    auto [s, err] = Session::Open(PortFlags{.device = "/dev/ttyTEST"}, f.env, src.GetToken());
    ASSERT_FALSE(err) << err.Message();
    std::thread canceller;
    if (stopIt)
      canceller = std::thread([&] {
        // Gives Reopen time to enter its pause. Should the stop come sooner, the check at the top
        // of the loop gives the same result.
        std::this_thread::sleep_for(50ms);
        src.Cancel();
      });
    // An hour between tries: only the stop can end this wait in time.
    const errs::Error e = s->Reopen(f.now + (stopIt ? 1h : 3s), nullptr, stopIt ? 1h : 1ms);
    // Joined before the thread's captured locals go away; destroying a std::thread that is still
    // joinable would end the program.
    if (canceller.joinable()) canceller.join();
    if (stopIt) {
      EXPECT_TRUE(e == stop::Canceled());
    } else {
      EXPECT_EQ(e.Message(), "/dev/ttyTEST did not come back within 3.0 s");
    }
  }
}

// monitor and baud opened a selector as a path ("Serial port not found"),
// while send picked the port it names; a selector that names several ports or
// none is an error before anything is opened.
TEST(ResolveDevice, MonitorAndBaudOpenThePortASelectorNamesAsSendDoes) {
  serialports::Port a, b;
  a.device = "/dev/ttyUSB0";
  a.serial = "FT0001";
  a.usb = serialports::UsbIds{0x0403, 0x6001};
  b.device = "/dev/ttyUSB1";
  b.serial = "FT0002";
  b.usb = a.usb;
  const struct Case {
    const char* name;
    CommandFn cmd;
    std::vector<std::string> args;
    std::vector<std::string> opened;
    const char* says;
  } cases[] = {
      {"monitor by serial", CmdMonitor, {"-d", "serial:FT0002", "-for", "50ms"}, {"/dev/ttyUSB1"}, "/dev/ttyUSB1"},
      {"baud by serial",
       CmdBaud,
       {"-d", "serial:FT0002", "-rates", "9600", "-listen", "50ms"},
       {"/dev/ttyUSB1"},
       "listening on /dev/ttyUSB1"},
      {"monitor, a selector of two ports",
       CmdMonitor,
       {"-d", "usb:0403:6001", "-for", "50ms"},
       {},
       "usb:0403:6001 selects 2 ports (/dev/ttyUSB0, /dev/ttyUSB1): name one"},
      {"baud, a selector of no port", CmdBaud, {"-d", "serial:NONE", "-rates", "9600"}, {}, "serial:NONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    std::vector<std::string> opened;
    Env env{.out = out, .err = err, .capture = nullptr};
    env.list = [&] { return std::make_pair(std::vector<serialports::Port>{a, b}, errs::Error()); };
    env.open = [&](const serialx::Options& o) {
      opened.push_back(o.Device);
      return std::make_pair(testsupport::Borrow(std::make_shared<testsupport::FakePort>()), errs::Error());
    };
    env.display = [] { return Display::Lines; };
    c.cmd(c.args, env);
    EXPECT_EQ(opened, c.opened);
    EXPECT_NE(out.str().find(c.says), std::string::npos) << out.str();
  }
}

// baud tried all nine speeds of a port it could not open, printing the same
// error nine times; a failure a speed may cause still moves on.
TEST(RunBaud, StopsAtAnOpenFailureThatNoSpeedChanges) {
  const struct Case {
    serialx::Kind kind;
    int opens;
  } cases[] = {
      {serialx::Kind::NotFound, 1},
      {serialx::Kind::Busy, 1},
      {serialx::Kind::PermissionDenied, 1},
      {serialx::Kind::InvalidPort, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(serialx::KindMessage(c.kind));
    std::ostringstream out, err;
    int opens = 0;
    Env env{.out = out, .err = err, .capture = nullptr};
    env.open = [&](const serialx::Options&) {
      ++opens;
      return std::make_pair(std::unique_ptr<serialx::Port>(), serialx::MakeError(c.kind));
    };
    BaudConfig cfg;
    cfg.port.device = "/dev/ttyTEST";
    cfg.rates = {9600, 19200, 115200};
    EXPECT_EQ(RunBaud(cfg, env), kExitProblems);
    EXPECT_EQ(opens, c.opens) << out.str();
    if (c.opens == 1) {
      EXPECT_TRUE(
          out.str().ends_with("/dev/ttyTEST cannot be opened, whatever the speed: the other speeds were not "
                              "tried\n"))
          << out.str();
    }
  }
}

// Raw TCP carries no speed or modem lines: asking for them is a usage error
// that says why; the default speed is no request.
TEST(CheckPortFlags, RawTcpTakesNoSpeedOrModemLines) {
  const struct Case {
    PortFlags pf;
    bool ok;
  } cases[] = {
      {{.device = "tcp://127.0.0.1:4001"}, true},
      {{.device = "tcp://127.0.0.1:4001", .baud = 115200}, false},
      {{.device = "tcp://127.0.0.1:4001", .dtr = true}, false},
      {{.device = "tcp://127.0.0.1:4001", .rts = true}, false},
      {{.device = "rfc2217://127.0.0.1:4001", .baud = 115200, .dtr = true, .rts = true}, true},
      {{.device = "rfc2217://127.0.0.1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pf.device + " " + std::to_string(c.pf.baud));
    const errs::Error err = CheckPortFlags(c.pf);
    EXPECT_EQ(!err, c.ok) << err.Message();
  }
  EXPECT_NE(CheckPortFlags({.device = "tcp://h:1", .baud = 9600}).Message().find("rfc2217:// sets them"),
            std::string::npos);
}

// A remote device is opened by the connector, a local one by the serial
// opener; a reopen goes the same way.
TEST(Session, ARemoteDeviceIsOpenedByTheConnector) {
  Fixture f;
  int local = 0, remote = 0;
  f.env.open = [&](const serialx::Options&) {
    ++local;
    return std::make_pair(testsupport::Borrow(f.port), errs::Error());
  };
  f.env.connect = [&](const serialx::Options& o) {
    ++remote;
    EXPECT_EQ(o.Device, "rfc2217://127.0.0.1:4001");
    EXPECT_EQ(o.BaudRate, 115200);
    return std::make_pair(testsupport::Borrow(f.port), errs::Error());
  };
  stop::Source src;
  auto [s, err] = Session::Open(PortFlags{.device = "rfc2217://127.0.0.1:4001", .baud = 115200}, f.env, src.GetToken());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(s->Reopen(f.now + 1h, nullptr, 1ms));
  EXPECT_EQ(remote, 2);
  EXPECT_EQ(local, 0);
}

}  // namespace
}  // namespace orvtool
