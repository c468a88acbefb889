/*
 * Checks the sender and reader tasks against in-memory ports: their order, pauses, error texts,
 * and how they end. The sendCommands and senderTask tests run on the test's own thread with a
 * FakeWriter that records and times each write. Reader tests play a scripted or endless FakeReader
 * into the queues of a ReaderRig, mostly on a thread that is cancelled, asked for its result and
 * then joined. The last test runs both tasks over one echoing port and consumes their queues in a
 * select loop.
 */
#include "cmd/orvello/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "internal/testsupport/wait.h"

namespace orvello {
namespace {

using namespace std::chrono_literals;
using chans::Clock;
using chans::Recv;
using cmdfile::Command;
using cmdfile::Commands;

using testsupport::Eventually;
using testsupport::kPatience;

// Records each write with its time; can fail or run a hook at a given write.
class FakeWriter : public writer {
 public:
  struct Record {
    Clock::time_point at;
    Command bytes;
  };

  int failAt = 0;  // 1-based write number that fails
  errs::Error failure = errs::Error::New("device gone");
  std::function<void()> afterWrite;

  // A failing write is recorded too, so the record count equals failAt when sending stops there.
  // With failAt at 0 no write fails, as the count is at least 1 by then. The lock is held while
  // afterWrite runs, so the hook must not call back into this writer.
  errs::Error Write(std::span<const std::uint8_t> buf, std::size_t& n) override {
    std::lock_guard<std::mutex> lk(mu_);
    writes_.push_back({Clock::now(), Command(buf.begin(), buf.end())});
    if (static_cast<int>(writes_.size()) == failAt) {
      n = 0;
      return failure;
    }
    n = buf.size();
    if (afterWrite) afterWrite();
    return errs::Error();
  }

  std::vector<Record> writes() {
    std::lock_guard<std::mutex> lk(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::vector<Record> writes_;
};

std::vector<Command> bytesOf(const std::vector<FakeWriter::Record>& ws) {
  std::vector<Command> out;
  for (const auto& w : ws) out.push_back(w.bytes);
  return out;
}

TEST(SendCommands, PausesOnlyBetweenWrites) {
  struct Row {
    const char* name;
    std::chrono::milliseconds interval;
    Commands commands;
    int pauses;  // expected between the first write and the last
  };
  const Row rows[] = {
      {"three at 100ms", 100ms, {{0x01}, {0x02, 0x03}, {0x04}}, 2},
      {"back to back", 0ms, {{0x01}, {0x02}, {0x03}, {0x04}}, 0},
      {"empty skipped without pause", 400ms, {{0x01}, {}, {0x02}}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWriter w;
    errs::Error err = sendCommands(stop::Token(), w, row.commands, row.interval);
    EXPECT_FALSE(err) << err.Message();

    auto ws = w.writes();
    Commands nonEmpty;
    for (const auto& c : row.commands) {
      if (!c.empty()) nonEmpty.push_back(c);
    }
    ASSERT_EQ(bytesOf(ws), nonEmpty);
    // Each gap holds at least one pause; all together hold exactly `pauses`.
    for (std::size_t i = 1; i < ws.size(); ++i) EXPECT_GE(ws[i].at - ws[i - 1].at, row.interval) << "gap " << i;
    // For three commands at 100ms the span must be at least 200ms and under 300ms, so a third
    // pause would fail the test. For the row at 400ms the limits are 400ms and 600ms, which a
    // pause for the empty command would exceed.
    auto span = ws.back().at - ws.front().at;
    EXPECT_GE(span, row.interval * row.pauses);
    EXPECT_LT(span, row.interval * row.pauses + std::max<Clock::duration>(row.interval / 2, 100ms));
  }
}

TEST(SendCommands, NoPauseBeforeTheFirstOrAfterTheLast) {
  // A pause this long would be unmistakable at either end.
  const auto interval = 2s;
  FakeWriter w;
  auto start = Clock::now();
  errs::Error err = sendCommands(stop::Token(), w, {{0xAA}, {0xBB}}, interval);
  auto end = Clock::now();
  EXPECT_FALSE(err);
  auto ws = w.writes();
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_LT(ws[0].at - start, interval / 2);
  EXPECT_GE(ws[1].at - ws[0].at, interval);
  EXPECT_LT(end - ws[1].at, interval / 2);
}

TEST(SendCommands, WriteFailureNamesTheCommand) {
  struct Row {
    Commands commands;
    int failAt;
    const char* want;
  };
  const Row rows[] = {
      {{{0x01}, {0x02}, {0x03}}, 2, "write command 2: device gone"},
      // Empty commands keep their place in the numbering.
      {{{0x01}, {}, {0x03}}, 2, "write command 3: device gone"},
      {{{0x01}}, 1, "write command 1: device gone"},
  };
  for (const Row& row : rows) {
    FakeWriter w;
    w.failAt = row.failAt;
    errs::Error err = sendCommands(stop::Token(), w, row.commands, 1ms);
    EXPECT_EQ(err.Message(), row.want);
    EXPECT_TRUE(err.Is(w.failure));
    // The failed write must be the last one. In the second row that is write 2, though it carries
    // command 3.
    EXPECT_EQ(w.writes().size(), static_cast<std::size_t>(row.failAt)) << row.want;
  }
}

TEST(SendCommands, CancelledBeforeAnyWrite) {
  stop::Source src;
  src.Cancel();
  FakeWriter w;
  errs::Error err = sendCommands(src.GetToken(), w, {{0x01}}, 0ms);
  EXPECT_TRUE(err.Is(stop::Canceled()));
  EXPECT_TRUE(w.writes().empty());
}

TEST(SendCommands, CancelDuringAPauseEndsAtOnce) {
  stop::Source src;
  FakeWriter w;
  std::thread canceller;
  w.afterWrite = [&] {
    // Runs after each successful write; assigning to a thread that is still joinable would
    // terminate the process, so only the first write starts the canceller.
    if (canceller.joinable()) return;
    canceller = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      src.Cancel();
    });
  };
  auto start = Clock::now();
  // The pause is three times the limit on elapsed, so returning in time proves that the
  // cancellation cut it short.
  errs::Error err = sendCommands(src.GetToken(), w, {{0x01}, {0x02}, {0x03}}, 3 * kPatience);
  auto elapsed = Clock::now() - start;
  canceller.join();
  EXPECT_TRUE(err.Is(stop::Canceled()));
  EXPECT_EQ(err.Message(), "context canceled");
  EXPECT_LT(elapsed, kPatience);
  EXPECT_EQ(w.writes().size(), 1u);
}

TEST(SenderTask, PutsTheResultThenCloses) {
  auto hub = std::make_shared<chans::Hub>();
  struct Row {
    int failAt;
    const char* want;
  };
  for (const Row& row : {Row{0, ""}, Row{1, "write command 1: device gone"}}) {
    FakeWriter w;
    w.failAt = row.failAt;
    // With room for one result and no receiver needed, the task body can run on this thread.
    chans::Queue<errs::Error> slot(hub, 1);
    senderTask(stop::Token(), w, {{0x01}}, 0ms, slot);
    errs::Error got = errs::Error::New("unset");
    ASSERT_EQ(slot.TryRecv(got), Recv::kValue);
    EXPECT_EQ(got.Message(), row.want);
    EXPECT_EQ(slot.TryRecv(got), Recv::kClosed);
  }
}

// Plays a script of reads; afterwards behaves as a quiet line (time-outs).
class FakeReader : public serialx::Reader {
 public:
  struct Step {
    Command bytes;
    errs::Error err;
  };
  FakeReader() = default;
  explicit FakeReader(const std::vector<Step>& script) : script_(script.begin(), script.end()) {}

  // Endless reads of `size` bytes each, counting up.
  void flood(std::size_t size) { flood_ = size; }

  std::function<void(int)> beforeRead;  // with the 1-based read number

  errs::Error Read(std::span<std::uint8_t> buf, std::size_t& n) override {
    // Counted on entry, so a test sees a read as soon as it begins. The counter is atomic because
    // the test polls it while the reader thread runs.
    int k = ++reads;
    if (beforeRead) beforeRead(k);
    n = 0;
    if (flood_ > 0) {
      n = std::min(flood_, buf.size());
      // Values wrap from 255 to 0; a test can check the order by counting along.
      for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>(next_++);
      return errs::Error();
    }
    if (script_.empty()) {
      std::this_thread::sleep_for(1ms);
      return errs::Error();
    }
    Step s = script_.front();
    script_.pop_front();
    // A step's bytes must fit in the caller's buffer, which holds 2048 in readSerial.
    std::copy(s.bytes.begin(), s.bytes.end(), buf.begin());
    n = s.bytes.size();
    return s.err;
  }

  std::atomic<int> reads{0};

 private:
  std::deque<Step> script_;
  std::size_t flood_ = 0;
  unsigned next_ = 0;
};

// Holds the queues and the stop source for one reader. Both queues share the hub, which is
// declared first because their initializers use it.
struct ReaderRig {
  std::shared_ptr<chans::Hub> hub = std::make_shared<chans::Hub>();
  std::shared_ptr<chans::Queue<std::uint8_t>> dataCh;
  std::shared_ptr<chans::Queue<errs::Error>> readErrCh = std::make_shared<chans::Queue<errs::Error>>(hub, 1);
  stop::Source src;

  explicit ReaderRig(std::size_t cap = dataChCapacity)
      : dataCh(std::make_shared<chans::Queue<std::uint8_t>>(hub, cap)) {}

  // Waits for the reader's result, failing rather than hanging. Polls: any
  // signal on the hub could wake a reader that missed its own wake-up.
  errs::Error result() {
    if (!Eventually([&] { return chans::TrySelect({readErrCh}) == 0; })) {
      ADD_FAILURE() << "no reader result";
      // Make room so that a reader stuck at a full queue can finish and be joined.
      std::uint8_t sink[dataChCapacity];
      std::size_t n = 0;
      // Discards queued bytes again and again, since a waiting reader may refill the queue more
      // than once before it reports. The test has already failed by now.
      if (!Eventually([&] {
            dataCh->TryRecvSome(sink, n);
            return chans::TrySelect({readErrCh}) == 0;
          })) {
        return errs::Error();
      }
    }
    errs::Error err;
    EXPECT_EQ(readErrCh->TryRecv(err), Recv::kValue);
    return err;
  }

  // Takes what is queued now. It ends at an empty queue as well as at a closed one; closed tells
  // the caller which it was.
  std::vector<std::uint8_t> drain(bool* closed) {
    std::vector<std::uint8_t> out;
    std::uint8_t b = 0;
    Recv r;
    while ((r = dataCh->TryRecv(b)) == Recv::kValue) out.push_back(b);
    *closed = r == Recv::kClosed;
    return out;
  }
};

TEST(ReadSerial, QueuesBytesInOrderUntilAReadFails) {
  const errs::Error boom = errs::Error::New("input/output error");
  ReaderRig rig;
  const std::vector<FakeReader::Step> script = {
      {{1, 2, 3, 4, 5}, {}},
      {{}, {}},                    // time-out: read again
      {{6}, errs::EndOfStream()},  // bytes kept, end-of-stream ignored
      {{}, errs::EndOfStream()},
      {{7, 8}, {}},
      {{9}, boom},  // bytes before the failure still count
      {{10}, {}},   // never read
  };
  FakeReader r(script);
  // Runs on this thread: the nine bytes fit the queue and the result fits its slot, so nothing
  // waits for a receiver.
  readSerial(rig.src.GetToken(), r, *rig.dataCh, *rig.readErrCh);

  // Six steps are consumed, up to and including the failure; the seventh stays in the script.
  EXPECT_EQ(r.reads.load(), 6);
  errs::Error err = rig.result();
  EXPECT_EQ(err, boom);
  errs::Error again;
  EXPECT_EQ(rig.readErrCh->TryRecv(again), Recv::kClosed);
  bool closed = false;
  EXPECT_EQ(rig.drain(&closed), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(closed);
}

TEST(ReadSerial, CancellationEndsAQuietLineWithTheCause) {
  ReaderRig rig;
  const std::vector<FakeReader::Step> script = {{{0x42}, {}}};
  FakeReader r(script);
  auto [t, err] = startReader(rig.src.GetToken(), r, rig.dataCh, rig.readErrCh);
  ASSERT_FALSE(err);
  // The third read can only begin once the byte of the first has been queued, so the drain below
  // must find it.
  ASSERT_TRUE(Eventually([&] { return r.reads.load() >= 3; }));
  rig.src.Cancel();
  errs::Error got = rig.result();
  // Joined before draining, because the reader closes dataCh only after it has put its result.
  t.join();
  EXPECT_TRUE(got.Is(stop::Canceled()));
  EXPECT_EQ(got.Message(), "context canceled");
  bool closed = false;
  EXPECT_EQ(rig.drain(&closed), (std::vector<std::uint8_t>{0x42}));
  EXPECT_TRUE(closed);
}

TEST(ReadSerial, RepeatedEndOfStreamDoesNotSpin) {
  ReaderRig rig;
  // Far more steps than a paced reader uses: at 20ms per empty end-of-stream, 300ms allows about
  // 15 reads.
  std::vector<FakeReader::Step> eofs(100000, {{}, errs::EndOfStream()});
  FakeReader r(eofs);
  auto [t, err] = startReader(rig.src.GetToken(), r, rig.dataCh, rig.readErrCh);
  ASSERT_FALSE(err);
  std::this_thread::sleep_for(300ms);
  rig.src.Cancel();
  EXPECT_TRUE(rig.result().Is(stop::Canceled()));
  t.join();
  // A spinning reader makes tens of thousands of reads in that time.
  EXPECT_LT(r.reads.load(), 1000);
}

TEST(ReadSerial, FullQueueHoldsTheNextReadUntilTheCurrentOneIsQueued) {
  ReaderRig rig;  // 4096 bytes: two full reads fill it
  FakeReader r;
  r.flood(readBufferSize);
  auto [t, err] = startReader(rig.src.GetToken(), r, rig.dataCh, rig.readErrCh);
  ASSERT_FALSE(err);

  // Two reads of 2048 fill the 4096 bytes, so the data of the third has to wait in the reader for
  // room.
  ASSERT_TRUE(Eventually([&] { return r.reads.load() == 3 && rig.dataCh->Len() == dataChCapacity; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.reads.load(), 3) << "read again while the queue was full";

  // Room for all but one byte of the third read: still no fourth read.
  unsigned expect = 0;
  auto take = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t b = 0;
      ASSERT_EQ(rig.dataCh->TryRecv(b), Recv::kValue);
      ASSERT_EQ(b, static_cast<std::uint8_t>(expect++));
    }
  };
  // The 2047 freed places take all but one of the third read's 2048 bytes.
  take(readBufferSize - 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.reads.load(), 3) << "read again before the last byte was queued";

  take(1);
  EXPECT_TRUE(Eventually([&] { return r.reads.load() >= 4; }));
  rig.src.Cancel();
  EXPECT_TRUE(rig.result().Is(stop::Canceled()));
  t.join();
  bool closed = false;
  auto rest = rig.drain(&closed);
  EXPECT_TRUE(closed);
  // The cancellation may cut a read short, but what was queued must continue the count without a
  // gap.
  for (std::uint8_t b : rest) ASSERT_EQ(b, static_cast<std::uint8_t>(expect++));
}

TEST(ReadSerial, CancelWhileWaitingForRoomReportsAndCloses) {
  ReaderRig rig(4);
  const std::vector<FakeReader::Step> script = {{{1, 2, 3, 4, 5, 6}, {}}};
  FakeReader r(script);
  auto [t, err] = startReader(rig.src.GetToken(), r, rig.dataCh, rig.readErrCh);
  ASSERT_FALSE(err);
  ASSERT_TRUE(Eventually([&] { return rig.dataCh->Len() == 4; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(chans::TrySelect({rig.readErrCh}), chans::kNone) << "ended while it should wait for room";

  rig.src.Cancel();
  errs::Error got = rig.result();
  t.join();
  EXPECT_TRUE(got.Is(stop::Canceled()));
  errs::Error again;
  EXPECT_EQ(rig.readErrCh->TryRecv(again), Recv::kClosed);
  bool closed = false;
  // Bytes 5 and 6 found no room and are dropped; the four queued before the cancellation stay
  // readable.
  EXPECT_EQ(rig.drain(&closed), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(closed);
  EXPECT_EQ(r.reads.load(), 1);
}

// The two tasks against a port that echoes what is written, consumed by a
// select loop shaped like the run's.
class EchoPort : public serialx::Reader, public writer {
 public:
  errs::Error Write(std::span<const std::uint8_t> buf, std::size_t& n) override {
    std::lock_guard<std::mutex> lk(mu_);
    pending_.insert(pending_.end(), buf.begin(), buf.end());
    n = buf.size();
    return errs::Error();
  }
  errs::Error Read(std::span<std::uint8_t> buf, std::size_t& n) override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      n = std::min(buf.size(), pending_.size());
      std::copy_n(pending_.begin(), n, buf.begin());
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Sleeps after the lock is released, so an idle read does not hold up a write.
    if (n == 0) std::this_thread::sleep_for(1ms);
    return errs::Error();
  }

 private:
  std::mutex mu_;
  std::deque<std::uint8_t> pending_;
};

TEST(Tasks, EchoedCommandsReachTheLoop) {
  auto hub = std::make_shared<chans::Hub>();
  stop::Source src;
  EchoPort port;
  auto dataCh = std::make_shared<chans::Queue<std::uint8_t>>(hub, dataChCapacity);
  auto readErrCh = std::make_shared<chans::Queue<errs::Error>>(hub, 1);
  auto sendErrCh = std::make_shared<chans::Queue<errs::Error>>(hub, 1);
  Commands commands;
  std::vector<std::uint8_t> want;
  // 50 commands of 100 equal bytes make 5000 bytes, more than the 4096 the queue holds, so the
  // echo cannot all sit in the queue at once.
  for (int i = 0; i < 50; ++i) {
    commands.push_back(Command(100, static_cast<std::uint8_t>(i)));
    want.insert(want.end(), commands.back().begin(), commands.back().end());
  }
  auto [rt, rerr] = startReader(src.GetToken(), port, dataCh, readErrCh);
  ASSERT_FALSE(rerr);
  auto [st, serr] = startSender(src.GetToken(), port, commands, 1ms, sendErrCh);
  ASSERT_FALSE(serr);

  std::vector<std::uint8_t> got;
  bool sent = false, readEnded = false;
  chans::Timer guard(hub, kPatience);
  stop::Token tok = src.GetToken();
  while (dataCh || readErrCh || sendErrCh) {
    // Indices follow the list: 0 token, 1 guard, 2 read result, 3 data, 4 send result. A queue
    // that has ended is reset to null, and the loop ends when all three are.
    std::size_t k = chans::Select({tok, guard, readErrCh, dataCh, sendErrCh});
    ASSERT_NE(k, 1u) << "timed out with " << got.size() << " bytes";
    switch (k) {
      case 0:
        // Cancelling does not end the loop: the results and the remaining data are still to be
        // collected.
        break;
      case 2: {
        errs::Error err;
        if (readErrCh->TryRecv(err) == Recv::kValue) {
          EXPECT_TRUE(err.Is(stop::Canceled())) << err.Message();
          readEnded = true;
        }
        readErrCh.reset();
        break;
      }
      case 3: {
        std::uint8_t b = 0;
        if (dataCh->TryRecv(b) == Recv::kClosed) {
          dataCh.reset();
          break;
        }
        got.push_back(b);
        // All 5000 bytes back means the last write has happened. sendCommands does not check the
        // token after its last command, so its result is still no error.
        if (got.size() == want.size()) src.Cancel();
        break;
      }
      case 4: {
        errs::Error err = errs::Error::New("unset");
        if (sendErrCh->TryRecv(err) == Recv::kValue) {
          EXPECT_FALSE(err) << err.Message();
          sent = true;
        }
        sendErrCh.reset();
        break;
      }
    }
  }
  // Both threads use port by reference, so they are joined before it goes out of scope.
  rt.join();
  st.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(readEnded);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orvello
