/*
 * Drives queues, timers and selects with fixed sequences on one thread, and with real threads that
 * block and must be woken. Sources that one select names are built on the same Hub, because a
 * select locks a single mutex. Where a broken wake-up would leave a thread blocked, the test polls
 * an atomic that starts at a value the call cannot return, reports the failure, then unblocks the
 * thread so that the join finishes. Checks on elapsed time take the exact delay as lower bound and
 * the generous kPatience as upper one, so a slow machine does not fail them.
 */
#include "internal/chans/chans.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "internal/testsupport/wait.h"

namespace {

using namespace std::chrono_literals;
using chans::Clock;
using chans::Recv;

// Far beyond any expected delay: only a hang fails.
using testsupport::kPatience;

template <class T>
std::shared_ptr<chans::Queue<T>> newQueue(const std::shared_ptr<chans::Hub>& hub, std::size_t cap) {
  return std::make_shared<chans::Queue<T>>(hub, cap);
}

using testsupport::Eventually;

// Replays a random mix of sends, single takes and batch takes on the queue and on a std::deque,
// comparing after every step. Everything runs on one thread, so results can be predicted exactly,
// and the fixed seed makes a failure recur at the same step. With 5 slots and batches of up to 3,
// the head soon passes the end of the buffer at varying fill levels.
TEST(Queue, MatchesAFifoModelAcrossWrapAround) {
  auto hub = std::make_shared<chans::Hub>();
  chans::Queue<int> q(hub, 5);
  std::deque<int> model;
  std::mt19937 rng(7);
  int next = 0;
  for (int step = 0; step < 5000; ++step) {
    switch (rng() % 3) {
      case 0: {
        bool ok = q.TrySend(next);
        ASSERT_EQ(ok, model.size() < 5) << "step " << step;
        if (ok) model.push_back(next);
        // Advances even when the send was refused, so a dropped value that got into the queue
        // after all would show up as a mismatch later.
        ++next;
        break;
      }
      case 1: {
        int v = -1;
        Recv r = q.TryRecv(v);
        if (model.empty()) {
          ASSERT_EQ(r, Recv::kEmpty);
        } else {
          ASSERT_EQ(r, Recv::kValue);
          ASSERT_EQ(v, model.front());
          model.pop_front();
        }
        break;
      }
      default: {
        int out[3] = {-1, -1, -1};
        // Starts at an impossible count to prove that TryRecvSome sets n even when it takes
        // nothing.
        std::size_t n = 99;
        Recv r = q.TryRecvSome(out, n);
        ASSERT_EQ(n, std::min<std::size_t>(3, model.size()));
        ASSERT_EQ(r, n > 0 ? Recv::kValue : Recv::kEmpty);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(out[i], model.front());
          model.pop_front();
        }
      }
    }
    ASSERT_EQ(q.Len(), model.size());
  }
}

TEST(Queue, CloseKeepsQueuedElementsThenReportsClosed) {
  auto hub = std::make_shared<chans::Hub>();
  chans::Queue<std::uint8_t> q(hub, 2);
  ASSERT_TRUE(q.TrySend(1));
  ASSERT_TRUE(q.TrySend(2));
  EXPECT_FALSE(q.TrySend(3));  // full
  q.Close();
  EXPECT_FALSE(q.TrySend(4));  // closed
  std::uint8_t v = 0;
  EXPECT_EQ(q.TryRecv(v), Recv::kValue);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(q.TryRecv(v), Recv::kValue);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(q.TryRecv(v), Recv::kClosed);
  std::size_t n = 0;
  EXPECT_EQ(q.TryRecvSome(std::span<std::uint8_t>(&v, 1), n), Recv::kClosed);
  EXPECT_EQ(n, 0u);
}

// An empty Error is still an element: the reader gets kValue for it, and kClosed only once the
// slot has been drained. That is how a task which ended without error differs from one with no
// result left to take.
TEST(Queue, ResultSlotCarriesOneErrorOrNone) {
  auto hub = std::make_shared<chans::Hub>();
  const errs::Error boom = errs::Error::New("boom");
  for (const errs::Error& put : {boom, errs::Error()}) {
    chans::Queue<errs::Error> slot(hub, 1);
    ASSERT_TRUE(slot.TrySend(put));
    slot.Close();
    errs::Error got = errs::Error::New("unset");
    ASSERT_EQ(slot.TryRecv(got), Recv::kValue);
    EXPECT_EQ(got, put);
    EXPECT_EQ(slot.TryRecv(got), Recv::kClosed);
  }
}

TEST(Queue, SendSomeWaitsForRoomAndKeepsOrder) {
  auto hub = std::make_shared<chans::Hub>();
  auto q = newQueue<int>(hub, 4);
  std::vector<int> in(1000);
  for (int i = 0; i < 1000; ++i) in[i] = i;
  std::atomic<std::size_t> sent{0};
  std::thread producer([&] { sent = q->SendSome(in, stop::Token()); });

  // Four queued elements mean the producer has filled the queue and has 996 still to send. The
  // pause then gives a premature return time to show in sent, which is stored only after SendSome
  // returns.
  ASSERT_TRUE(Eventually([&] { return q->Len() == 4; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent.load(), 0u) << "returned before all were queued";

  std::vector<int> out;
  while (out.size() < in.size()) {
    // This thread is the only consumer, so what Select found ready is still there for TryRecv.
    ASSERT_NE(chans::Select({q}), chans::kNone);
    int v = -1;
    ASSERT_EQ(q->TryRecv(v), Recv::kValue);
    out.push_back(v);
  }
  producer.join();
  EXPECT_EQ(sent.load(), in.size());
  EXPECT_EQ(out, in);
}

TEST(Queue, CancelEndsAWaitForRoomWithWhatWasQueued) {
  auto hub = std::make_shared<chans::Hub>();
  auto q = newQueue<std::uint8_t>(hub, 3);
  stop::Source src;
  const std::uint8_t in[] = {1, 2, 3, 4, 5};
  std::atomic<std::size_t> sent{99};
  // The closure owns its token, because SendSome keeps a pointer to it for the whole wait.
  std::thread producer([&, tok = src.GetToken()] { sent = q->SendSome(in, tok); });
  ASSERT_TRUE(Eventually([&] { return q->Len() == 3; }));
  src.Cancel();
  bool ended = Eventually([&] { return sent.load() != 99; });
  EXPECT_TRUE(ended) << "cancel did not end the wait";
  // Draining makes room for the last two elements, so SendSome can return even if the cancellation
  // never woke it.
  while (!ended) {  // unblock it so the test can end
    std::uint8_t sink[5];
    std::size_t n = 0;
    q->TryRecvSome(sink, n);
    ended = sent.load() != 99;
  }
  producer.join();
  EXPECT_EQ(sent.load(), 3u);

  // With room, elements are queued even on a cancelled token.
  std::uint8_t v = 0;
  // Taking one of three elements leaves a single free slot: 9 fills it, and 10 meets a full queue
  // with a cancelled token, so Send gives up without sleeping.
  ASSERT_EQ(q->TryRecv(v), Recv::kValue);
  EXPECT_TRUE(q->Send(9, src.GetToken()));
  EXPECT_FALSE(q->Send(10, src.GetToken()));
}

TEST(Select, ChoosesUniformlyAmongReadyCasesOnly) {
  auto hub = std::make_shared<chans::Hub>();
  auto closedA = newQueue<int>(hub, 1);
  auto closedB = newQueue<int>(hub, 1);
  auto full = newQueue<int>(hub, 1);
  auto empty = newQueue<int>(hub, 1);
  closedA->Close();
  closedB->Close();
  full->TrySend(1);
  stop::Source cancelled;
  cancelled.Cancel();
  stop::Source live;
  std::shared_ptr<chans::Queue<int>> cleared;
  // Named tokens, since a Case stores only a pointer and the rows outlive the expressions that
  // build them.
  const stop::Token cTok = cancelled.GetToken(), lTok = live.GetToken();

  struct Row {
    std::vector<chans::Case> cases;
    std::vector<std::size_t> ready;
  };
  // Each row pairs its cases with the indexes that are ready. Nothing is received during the
  // rounds, so readiness stays the same throughout.
  const Row rows[] = {
      {{closedA, closedB}, {0, 1}},
      {{lTok, empty, closedA, cleared, full, nullptr}, {2, 4}},
      {{cTok, empty, closedB, full}, {0, 2, 3}},
  };
  constexpr int kRounds = 10000;
  for (const Row& row : rows) {
    std::vector<int> hits(row.cases.size());
    for (int i = 0; i < kRounds; ++i) {
      std::size_t k = chans::Select(row.cases);
      ASSERT_LT(k, row.cases.size());
      ++hits[k];
    }
    // With three ready cases the share is 0.333, so counts from about 2,333 to 4,333 pass. Chance
    // gives a standard deviation of only about 47, so a fair choice practically never fails.
    const double share = 1.0 / static_cast<double>(row.ready.size());
    for (std::size_t k = 0; k < row.cases.size(); ++k) {
      bool isReady = std::find(row.ready.begin(), row.ready.end(), k) != row.ready.end();
      if (!isReady) {
        EXPECT_EQ(hits[k], 0) << "case " << k;
        continue;
      }
      // Fair share within +-10 points (40%..60% for two).
      EXPECT_GT(hits[k], kRounds * (share - 0.1)) << "case " << k;
      EXPECT_LT(hits[k], kRounds * (share + 0.1)) << "case " << k;
    }
  }
}

TEST(Select, NothingToWaitForAndNothingReady) {
  auto hub = std::make_shared<chans::Hub>();
  auto empty = newQueue<int>(hub, 1);
  chans::Timer idle(hub);
  stop::Source live;
  EXPECT_EQ(chans::Select({nullptr, chans::Case()}), chans::kNone);
  EXPECT_EQ(chans::TrySelect({live.GetToken(), empty, idle}), chans::kNone);
}

TEST(Select, WakesForEachKindOfSource) {
  struct Row {
    const char* name;
    std::size_t want;
    void (*act)(stop::Source&, chans::Queue<int>&, chans::Timer&);
  };
  // The wanted index follows the order {tok, q, t} in the waiter. In the timer row the waiter
  // sleeps without a deadline, as the timer is idle, so Start itself has to wake it to work one
  // out.
  const Row rows[] = {
      {"cancel", 0, [](stop::Source& s, chans::Queue<int>&, chans::Timer&) { s.Cancel(); }},
      {"send", 1, [](stop::Source&, chans::Queue<int>& q, chans::Timer&) { q.TrySend(5); }},
      {"close", 1, [](stop::Source&, chans::Queue<int>& q, chans::Timer&) { q.Close(); }},
      {"timer started", 2, [](stop::Source&, chans::Queue<int>&, chans::Timer& t) { t.Start(1ms); }},
  };
  for (const Row& row : rows) {
    auto hub = std::make_shared<chans::Hub>();
    stop::Source src;
    chans::Queue<int> q(hub, 1);
    chans::Timer t(hub);
    std::atomic<std::size_t> got{chans::kNone};
    std::thread waiter([&, tok = src.GetToken()] { got = chans::Select({tok, q, t}); });
    std::this_thread::sleep_for(20ms);  // usually asleep by now; either way it must wake
    EXPECT_EQ(got.load(), chans::kNone) << row.name;
    row.act(src, q, t);
    if (!Eventually([&] { return got.load() != chans::kNone; })) {
      ADD_FAILURE() << row.name << ": not woken";
      q.Close();  // let the test end
      src.Cancel();
    }
    waiter.join();
    EXPECT_EQ(got.load(), row.want) << row.name;
  }
}

TEST(Timer, DoesNotTickBeforeItsDeadline) {
  auto hub = std::make_shared<chans::Hub>();
  const auto d = 300ms;
  // Read before the timer is built, so the measured time cannot come out shorter than d.
  auto start = Clock::now();
  chans::Timer t(hub, d);
  EXPECT_FALSE(t.TryRecv());
  ASSERT_EQ(chans::Select({t}), 0u);
  auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, d);
  EXPECT_LT(elapsed, d + kPatience);
  EXPECT_TRUE(t.TryRecv());
  EXPECT_FALSE(t.TryRecv());  // one tick only
}

TEST(Timer, StopDisarmsAndDrainsAPendingTick) {
  auto hub = std::make_shared<chans::Hub>();
  chans::Timer fired(hub, 1ms);
  std::this_thread::sleep_for(20ms);
  // Being chosen does not consume the tick; it stays pending until Stop drops it.
  EXPECT_EQ(chans::TrySelect({fired}), 0u);
  EXPECT_FALSE(fired.Stop());  // it had fired
  EXPECT_EQ(chans::TrySelect({fired}), chans::kNone);
  EXPECT_FALSE(fired.TryRecv());

  chans::Timer early(hub, 30ms);
  EXPECT_TRUE(early.Stop());  // stopped in time
  // Sleeps past the original 30ms deadline to show that the disarmed timer stays silent.
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(early.TryRecv());

  // Restarting drops the old tick and waits anew.
  chans::Timer again(hub, 1ms);
  std::this_thread::sleep_for(20ms);
  again.Start(Clock::duration::max());  // saturates instead of overflowing
  EXPECT_FALSE(again.TryRecv());
  EXPECT_FALSE(chans::Timer(hub).Stop());
  // Start raises the negative pause to zero, so the deadline is the moment of arming.
  EXPECT_TRUE(chans::Timer(hub, -1s).TryRecv());  // a deadline in the past is due
}

TEST(SleepFor, RunsItsCourseOrEndsAtCancellation) {
  stop::Source src;
  auto start = Clock::now();
  EXPECT_TRUE(chans::SleepFor(src.GetToken(), 50ms));
  EXPECT_GE(Clock::now() - start, 50ms);

  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    src.Cancel();
  });
  start = Clock::now();
  // If cancellation failed to wake it, the sleep would still end after three times kPatience and
  // fail both checks instead of hanging.
  EXPECT_FALSE(chans::SleepFor(src.GetToken(), 3 * kPatience));
  EXPECT_LT(Clock::now() - start, kPatience);
  canceller.join();
  EXPECT_FALSE(chans::SleepFor(src.GetToken(), 1h));  // already cancelled
}

}  // namespace
