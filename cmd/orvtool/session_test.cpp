// A live command's session: its deadlines are on the command's clock, and a
// stop request ends it.
#include "cmd/orvtool/session.h"

#include <array>
#include <chrono>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/testsupport/ports.h"

namespace orvtool {
namespace {

using namespace std::chrono_literals;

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
  std::size_t n = 99;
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
  src.Cancel();
  EXPECT_TRUE(s->Stopped());
  EXPECT_TRUE(f.port->Closed());
  std::array<std::uint8_t, 16> buf{};
  std::size_t n = 0;
  EXPECT_TRUE(s->ReadUntil(f.now + 1h, buf, n) == stop::Canceled());
}

TEST(Session, AFailedOpenSaysSoAsOrvelloDoes) {
  Fixture f;
  f.env.open = [](const serialx::Options& o) {
    EXPECT_EQ(o.Device, "/dev/ttyTEST");
    EXPECT_EQ(o.BaudRate, 9600);
    EXPECT_TRUE(o.EnableDTR);
    return std::make_pair(std::unique_ptr<serialx::Port>(), errs::Error::New("no such device"));
  };
  stop::Source src;
  auto [s, err] = Session::Open(PortFlags{.device = "/dev/ttyTEST", .baud = 9600, .dtr = true}, f.env,
                                src.GetToken());
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err.Message(), "failed to open serial port: no such device");
}

}  // namespace
}  // namespace orvtool
