/*
 * Exercises sources, tokens and wakers directly, then, outside Windows, real signals raised in the
 * test process. The signal tests compare a signal's handler before, during and after a capture,
 * because that setting belongs to the whole process and a leftover would reach later tests.
 * Cancellation by signal arrives from another thread, so those tests poll for it instead of
 * checking at once.
 */
#include "internal/stop/stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

#include "internal/testsupport/wait.h"

namespace {

using testsupport::Eventually;

TEST(Stop, CancelSetsTheCauseOnEveryToken) {
  stop::Source src;
  stop::Token a = src.GetToken();
  stop::Token b = a;
  EXPECT_FALSE(a.Cancelled());
  EXPECT_FALSE(a.Cause());

  src.Cancel();
  src.Cancel();  // idempotent
  for (const stop::Token& t : {a, b, src.GetToken()}) {
    EXPECT_TRUE(t.Cancelled());
    EXPECT_TRUE(t.Cause().Is(stop::Canceled()));
    EXPECT_EQ(t.Cause().Message(), "context canceled");
  }
}

TEST(Stop, ReleaseCancelsAndDefaultTokenNeverIs) {
  stop::Token t;
  {
    stop::Source src;
    // The token shares the state, so it can still be asked after the source is destroyed.
    t = src.GetToken();
  }  // destruction releases
  EXPECT_TRUE(t.Cancelled());
  EXPECT_FALSE(stop::Token().Cancelled());
  EXPECT_FALSE(stop::Token().Cause());
}

TEST(Stop, MovedSourceKeepsItsTokens) {
  stop::Source a;
  stop::Token t = a.GetToken();
  // The move hands over the state without cancelling it, and the emptied source has nothing to
  // cancel when it is destroyed.
  stop::Source b = std::move(a);
  EXPECT_FALSE(t.Cancelled());
  b.Cancel();
  EXPECT_TRUE(t.Cancelled());
}

// A plain int is enough, because Cancel calls Wake on the test's own thread.
struct countingWaker : stop::Waker {
  int woken = 0;
  void Wake() override { ++woken; }
};

TEST(Stop, CancelWakesAttachedWakersOnlyWhileAttached) {
  stop::Source src;
  stop::Token t = src.GetToken();
  countingWaker on, off;
  t.Attach(&on);
  t.Attach(&off);
  t.Detach(&off);
  src.Cancel();
  // The flag is already set, so this returns before the wakers are read and the count stays at 1.
  src.Cancel();
  t.Detach(&on);
  EXPECT_EQ(on.woken, 1);
  EXPECT_EQ(off.woken, 0);
}

#ifndef _WIN32

// Only the handler is compared; the mask and flags of the action are left out.
struct disposition {
  void (*handler)(int);
  bool operator==(const disposition&) const = default;
};

disposition current(int sig) {
  struct sigaction sa {};
  // With no new action given, sigaction only reports the current one.
  sigaction(sig, nullptr, &sa);
  return {sa.sa_handler};
}

class Signals : public ::testing::TestWithParam<int> {};

TEST_P(Signals, CancelCapturedSourcesAndReleaseRestoresTheDisposition) {
  const int sig = GetParam();
  const disposition before = current(sig);

  auto [first, err1] = stop::Source::WithSignals();
  ASSERT_FALSE(err1) << err1.Message();
  auto [second, err2] = stop::Source::WithSignals();
  ASSERT_FALSE(err2) << err2.Message();
  stop::Source plain;
  EXPECT_NE(current(sig), before);

  ASSERT_EQ(raise(sig), 0);
  EXPECT_TRUE(Eventually([t = first.GetToken()] { return t.Cancelled(); }));
  EXPECT_TRUE(Eventually([t = second.GetToken()] { return t.Cancelled(); }));
  EXPECT_TRUE(first.GetToken().Cause().Is(stop::Canceled()));
  EXPECT_EQ(first.GetToken().Cause().Message(), "context canceled");
  // A source made without signals is not in the registry, so the sweep passes it by.
  EXPECT_FALSE(plain.Cancelled());

  // The capture lasts while any capturing source is unreleased.
  first.Release();
  // One capturing source is still listed, so the handler must stay until the second is released.
  EXPECT_NE(current(sig), before);
  second.Release();
  EXPECT_EQ(current(sig), before);
}

INSTANTIATE_TEST_SUITE_P(Posix, Signals, ::testing::Values(SIGINT, SIGTERM));

TEST(SignalCapture, ReleaseOfOneCaptureLeavesOthersUncancelled) {
  auto [a, errA] = stop::Source::WithSignals();
  ASSERT_FALSE(errA);
  auto [b, errB] = stop::Source::WithSignals();
  ASSERT_FALSE(errB);
  // Cancels a's own state only; b remains listed and the handler stays in place for the signal
  // below.
  a.Release();
  EXPECT_TRUE(a.Cancelled());
  EXPECT_FALSE(b.Cancelled());
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(Eventually([t = b.GetToken()] { return t.Cancelled(); }));
}

TEST(SignalCapture, CanBeTakenAgainAfterRelease) {
  for (int round = 0; round < 3; ++round) {
    // The source is destroyed at the end of each round, which removes the capture, so every round
    // installs it afresh.
    auto [src, err] = stop::Source::WithSignals();
    ASSERT_FALSE(err);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(Eventually([t = src.GetToken()] { return t.Cancelled(); })) << "round " << round;
  }
}

// A terminal closed under send or monitor must end them with their summary;
// orvello's capture leaves the hang-up to its default action.
TEST(SignalCapture, AHangUpCancelsOnlyTheSourcesThatTakeItAndReleaseRestoresItsDisposition) {
  const disposition before = current(SIGHUP);
  auto [plain, errPlain] = stop::Source::WithSignals();
  ASSERT_FALSE(errPlain) << errPlain.Message();
  // A default source takes interrupts but leaves the hang-up handler as it was.
  EXPECT_EQ(current(SIGHUP), before);
  auto [hup, errHup] = stop::Source::WithSignals(stop::HangUp::kStops);
  ASSERT_FALSE(errHup) << errHup.Message();
  EXPECT_NE(current(SIGHUP), before);

  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_TRUE(Eventually([t = hup.GetToken()] { return t.Cancelled(); }));
  EXPECT_FALSE(plain.Cancelled());

  // The last source that takes hang-ups goes while plain still captures interrupts, so only the
  // hang-up handling is restored here.
  hup.Release();
  EXPECT_EQ(current(SIGHUP), before);
  plain.Release();
}

TEST(SignalCapture, AHangUpIgnoredAtTheStartStaysIgnored) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &old), 0);
  {
    auto [src, err] = stop::Source::WithSignals(stop::HangUp::kStops);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(current(SIGHUP).handler, SIG_IGN);
  }
  EXPECT_EQ(current(SIGHUP).handler, SIG_IGN);
  // Puts back the handling found at the start, since the ignore set above would otherwise last for
  // the rest of the process.
  sigaction(SIGHUP, &old, nullptr);
}

#endif

}  // namespace
