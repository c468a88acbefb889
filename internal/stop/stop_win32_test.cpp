#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "internal/stop/console_win32.h"
#include "internal/stop/stop.h"
#include "internal/testsupport/wait.h"

namespace {

using testsupport::Eventually;

using namespace std::chrono_literals;

// True when the handler is registered: removing it succeeds only then (it is
// put back at once).
bool handlerRegistered() {
  if (!SetConsoleCtrlHandler(stop::detail::consoleHandler, FALSE)) return false;
  SetConsoleCtrlHandler(stop::detail::consoleHandler, TRUE);
  return true;
}

struct eventCase {
  DWORD event;
  const char* name;
  bool holds;  // the process ends when the handler returns: it must wait
};

const eventCase kEvents[] = {
    {CTRL_C_EVENT, "Ctrl+C", false},      {CTRL_BREAK_EVENT, "Ctrl+Break", false},  {CTRL_CLOSE_EVENT, "close", true},
    {CTRL_LOGOFF_EVENT, "log-off", true}, {CTRL_SHUTDOWN_EVENT, "shut-down", true},
};

TEST(ConsoleEvents, WithoutCaptureEveryEventKeepsItsDefaultAtOnce) {
  for (const eventCase& c : kEvents) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stop::detail::consoleHandler(c.event), FALSE);
    // Far below the hold: a handler that held here would delay the default end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
}

TEST(ConsoleEvents, CancelTheCaptureAndHoldOnlyForTheEndingEvents) {
  auto [src, err] = stop::Source::WithSignals();
  ASSERT_FALSE(err) << err.Message();
  const stop::Token tok = src.GetToken();

  std::vector<std::future<BOOL>> results;
  for (const eventCase& c : kEvents) {
    results.push_back(std::async(std::launch::async, [&c] { return stop::detail::consoleHandler(c.event); }));
  }
  ASSERT_TRUE(Eventually([t = tok] { return t.Cancelled(); }));
  EXPECT_TRUE(tok.Cause().Is(stop::Canceled()));

  // The quick ones are answered while the ending ones still hold the process.
  for (std::size_t i = 0; i < std::size(kEvents); ++i) {
    if (kEvents[i].holds) continue;
    SCOPED_TRACE(kEvents[i].name);
    ASSERT_EQ(results[i].wait_for(10s), std::future_status::ready);
    EXPECT_EQ(results[i].get(), TRUE);
  }
  for (std::size_t i = 0; i < std::size(kEvents); ++i) {
    if (!kEvents[i].holds) continue;
    SCOPED_TRACE(kEvents[i].name);
    EXPECT_EQ(results[i].wait_for(300ms), std::future_status::timeout);
  }
  // ...and give in after the bound, so a run that cannot end is still ended.
  for (std::size_t i = 0; i < std::size(kEvents); ++i) {
    if (!kEvents[i].holds) continue;
    SCOPED_TRACE(kEvents[i].name);
    ASSERT_EQ(results[i].wait_for(30s), std::future_status::ready);
    EXPECT_EQ(results[i].get(), TRUE);
  }
}

TEST(ConsoleEvents, HandlerIsRegisteredOnlyWhileACaptureLasts) {
  EXPECT_FALSE(handlerRegistered());
  {
    auto [a, errA] = stop::Source::WithSignals();
    ASSERT_FALSE(errA);
    auto [b, errB] = stop::Source::WithSignals();
    ASSERT_FALSE(errB);
    EXPECT_TRUE(handlerRegistered());
    a.Release();
    EXPECT_TRUE(handlerRegistered());
    EXPECT_FALSE(b.Cancelled());
    b.Release();
    EXPECT_FALSE(handlerRegistered());
  }
  // A later capture registers it again.
  auto [c, errC] = stop::Source::WithSignals();
  ASSERT_FALSE(errC);
  EXPECT_TRUE(handlerRegistered());
  c.Release();
  EXPECT_FALSE(handlerRegistered());
}

// Ending the process while a Ctrl+C thread is still on its way out can cost
// the run its exit status, so releasing the capture waits for that thread.
TEST(ConsoleEvents, ReleaseWaitsForTheCtrlCThreadToEnd) {
  auto [src, err] = stop::Source::WithSignals();
  ASSERT_FALSE(err);
  const stop::Token tok = src.GetToken();
  std::atomic<bool> ended{false};
  std::thread handler([&ended] {
    stop::detail::consoleHandler(CTRL_C_EVENT);
    std::this_thread::sleep_for(300ms);
    ended = true;
  });
  ASSERT_TRUE(Eventually([t = tok] { return t.Cancelled(); }));
  src.Release();
  EXPECT_TRUE(ended.load());
  handler.join();
}

// A real Ctrl+C through the console; scripts/wine-tests.sh runs the tests
// named OnConsole on a pseudo-terminal so that Wine gives them a console.
TEST(OnConsole, CtrlCCancelsTheCaptureAndIsConsumed) {
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) GTEST_SKIP() << "no console";
  auto [src, err] = stop::Source::WithSignals();
  ASSERT_FALSE(err);
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  // Had the event not been consumed, the process would have ended here.
  EXPECT_TRUE(Eventually([t = src.GetToken()] { return t.Cancelled(); }));
}

}  // namespace
