// A live command's session: its deadlines are on the command's clock, and a
// stop request ends it.
#include "internal/session/session.h"

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/ports.h"

namespace session {
namespace {

using namespace std::chrono_literals;

// A fake port, a clock that stands still until a test moves now, and the opener and clock function
// that hand them out. clock points back at the fixture, so a fixture must not be copied or moved.
// open takes its own reference to port when it is initialised, so port must be declared before it.
struct fixture {
  std::shared_ptr<testsupport::FakePort> port = std::make_shared<testsupport::FakePort>();
  LiveClock::time_point now{};
  Opener open = [p = port](const serialx::Options&) { return std::make_pair(testsupport::Borrow(p), errs::Error()); };
  Clock clock = [this] { return now; };
};

// The wait was measured on the steady clock, so a deadline on the command's
// own clock was missed or overrun.
TEST(Session, ADeadlineIsOnTheCommandsClock) {
  fixture f;
  f.port->Inject({1, 2, 3});
  stop::Source src;
  auto [s, err] = Session::Open(PortFlags{.device = "/dev/ttyTEST"}, f.open, f.clock, src.GetToken());
  ASSERT_FALSE(err) << err.Message();
  std::array<std::uint8_t, 16> buf{};
  std::size_t n = 99;
  // Only now moves this clock, not real time. At 10 s the 5 s deadline is over, so the injected
  // bytes stay unread until the second call, whose deadline is 11 s.
  f.now = LiveClock::time_point{} + 10s;
  EXPECT_FALSE(s->ReadUntil(LiveClock::time_point{} + 5s, buf, n));
  EXPECT_EQ(n, 0u) << "the deadline has passed on the command's clock";
  EXPECT_FALSE(s->ReadUntil(f.now + 1s, buf, n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(s->Now(), f.now);
}

TEST(Session, AStopEndsReadsWithItsCauseAndClosesThePort) {
  fixture f;
  stop::Source src;
  auto [s, err] = Session::Open(PortFlags{.device = "/dev/ttyTEST"}, f.open, f.clock, src.GetToken());
  ASSERT_FALSE(err) << err.Message();
  src.Cancel();
  EXPECT_TRUE(s->Stopped());
  // The port is closed by the time Cancel returns, with no read needed to notice the stop.
  EXPECT_TRUE(f.port->Closed());
  std::array<std::uint8_t, 16> buf{};
  std::size_t n = 0;
  EXPECT_TRUE(s->ReadUntil(f.now + 1h, buf, n) == stop::Canceled());
}

TEST(Session, AFailedOpenSaysSoAsOrvelloDoes) {
  fixture f;
  f.open = [](const serialx::Options& o) {
    EXPECT_EQ(o.Device, "/dev/ttyTEST");
    // The speed and DTR differ from the PortFlags defaults, 230400 and false, so they can only
    // have come from the caller.
    EXPECT_EQ(o.BaudRate, 9600);
    EXPECT_TRUE(o.EnableDTR);
    // A lambda has one return type, hence a typed empty unique_ptr instead of nullptr.
    return std::make_pair(std::unique_ptr<serialx::Port>(), errs::Error::New("no such device"));
  };
  stop::Source src;
  auto [s, err] = Session::Open(PortFlags{.device = "/dev/ttyTEST", .baud = 9600, .dtr = true}, f.open, f.clock,
                                src.GetToken());
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err.Message(), "failed to open serial port: no such device");
}

// The same path is tried until it opens, with the settings of the first
// open, and the wait is told how long the device has been away.
TEST(Session, AReopenTriesTheSamePathUntilItOpensWithTheSameSettings) {
  fixture f;
  int calls = 0;
  std::vector<serialx::Options> asked;
  auto second = std::make_shared<testsupport::FakePort>();
  f.open = [&](const serialx::Options& o) {
    asked.push_back(o);
    // Each open costs 100 ms on the fake clock, and nothing else moves it.
    f.now += 100ms;
    if (++calls == 1) return std::make_pair(testsupport::Borrow(f.port), errs::Error());
    if (calls <= 4) return std::make_pair(std::unique_ptr<serialx::Port>(), errs::Error::New("no such file"));
    return std::make_pair(testsupport::Borrow(second), errs::Error());
  };
  stop::Source src;
  auto [s, err] = Session::Open(PortFlags{.device = "/dev/ttyTEST", .baud = 9600, .rts = true}, f.open, f.clock,
                                src.GetToken());
  ASSERT_FALSE(err) << err.Message();
  std::vector<LiveClock::duration> gone;
  ASSERT_FALSE(s->Reopen(
      f.now + 1h, [&](LiveClock::duration d) { gone.push_back(d); }, 1ms));
  EXPECT_EQ(calls, 5) << "three failed tries, then the one that opened";
  EXPECT_TRUE(f.port->Closed()) << "the lost port is closed";
  // The first open leaves the clock at 100 ms, and the loss is counted from there. The three
  // failed tries move it to 200, 300 and 400 ms, so the callback hears 0, 100, 200 and 300 ms,
  // once before each of the four tries.
  ASSERT_EQ(gone.size(), 4u);
  EXPECT_EQ(gone.front(), 0ms);
  EXPECT_EQ(gone.back(), 300ms);
  for (const serialx::Options& o : asked) {
    EXPECT_EQ(o.Device, "/dev/ttyTEST");
    EXPECT_EQ(o.BaudRate, 9600);
    EXPECT_TRUE(o.EnableRTS);
  }
  second->Inject({7});
  std::array<std::uint8_t, 4> buf{};
  std::size_t n = 0;
  EXPECT_FALSE(s->ReadUntil(f.now + 1s, buf, n));
  EXPECT_EQ(n, 1u) << "reads come from the reopened port";
  // Reopen must have attached a closer for the new port, or this stop would leave it open.
  src.Cancel();
  EXPECT_TRUE(second->Closed()) << "a stop still reaches the reopened port";
}

TEST(Session, AReopenEndsAtItsDeadlineOrAtOnceOnAStop) {
  for (const bool stopIt : {false, true}) {
    SCOPED_TRACE(stopIt ? "stop" : "deadline");
    fixture f;
    bool first = true;
    stop::Source src;
    f.open = [&](const serialx::Options&) {
      if (first) {
        first = false;
        return std::make_pair(testsupport::Borrow(f.port), errs::Error());
      }
      // Three failed tries bring the clock from 0 to 3 s, the deadline, so the message says 3.0 s.
      // In the stop case no try is made and the clock stands still, so the deadline an hour off
      // cannot end the wait.
      f.now += 1s;
      return std::make_pair(std::unique_ptr<serialx::Port>(), errs::Error::New("no such file"));
    };
    auto [s, err] = Session::Open(PortFlags{.device = "/dev/ttyTEST"}, f.open, f.clock, src.GetToken());
    ASSERT_FALSE(err) << err.Message();
    std::thread canceller;
    if (stopIt)
      canceller = std::thread([&] {
        std::this_thread::sleep_for(50ms);
        src.Cancel();
      });
    // An hour between tries: only the stop can end this wait in time.
    const errs::Error e = s->Reopen(f.now + (stopIt ? 1h : 3s), nullptr, stopIt ? 1h : 1ms);
    // In the deadline case the thread was never started and is not joinable; join would throw.
    if (canceller.joinable()) canceller.join();
    if (stopIt) {
      EXPECT_TRUE(e == stop::Canceled());
    } else {
      EXPECT_EQ(e.Message(), "/dev/ttyTEST did not come back within 3.0 s");
    }
  }
}

}  // namespace
}  // namespace session
