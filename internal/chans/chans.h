// Bounded queues, result slots, one-shot timers and a select over them and a
// stop token, for the run loop and its tasks.
//
// Every queue and timer belongs to a Hub: one mutex and one condition variable
// that all of its members signal. A select locks that one mutex, so the
// sources waited on together must share a Hub. Objects that cross threads are
// held by std::shared_ptr so each thread keeps its own handle.
//
// A consumer of a task's bytes and its one result, which a stop request or a
// time-out may cut short, in outline:
//
//   auto hub = std::make_shared<chans::Hub>();
//   auto dataCh = std::make_shared<chans::Queue<std::uint8_t>>(hub, 4096);
//   auto errCh = std::make_shared<chans::Queue<errs::Error>>(hub, 1);
//   auto timer = std::make_unique<chans::Timer>(hub, 3s);
//   ... start the task, which sends into dataCh, then into errCh, and
//   ... closes both
//   for (;;) {
//     switch (chans::Select({tok, timer, errCh, dataCh})) {
//       case 0: return;                               // stop requested
//       case 1: return timedOut();
//       case 2: {                                     // the task's result
//         errs::Error e;
//         if (errCh->TryRecv(e) == chans::Recv::kValue && e) return failed(e);
//         errCh.reset();
//         break;
//       }
//       case 3: {
//         std::uint8_t b;
//         if (dataCh->TryRecv(b) == chans::Recv::kClosed) { dataCh.reset(); break; }
//         use(b);
//         break;
//       }
//     }
//   }
//
// The configuration run's loop (cmd/orvello/run.cpp) is this with more
// sources, and takes bytes in batches.
//
// A null handle is a cleared case: never chosen. After Select has named a
// case, its single consumer can take from it without blocking (TryRecv gives
// a value, or Closed). Signalling without waiting is TrySend (a signal such
// as TrySend(chans::Unit{}) is dropped when its slot is full). A timer is
// started with std::make_unique<chans::Timer>(hub, 3s); stopping it and
// forgetting it is Stop() (which also drops a tick that is already due) and
// reset().
//
// Cost: a Select that finds a byte waiting plus its TryRecv take two lock
// round trips; a consumer that wants fewer can take several bytes at once
// with TryRecvSome.
#pragma once

#include <algorithm>
#include <cassert>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "internal/stop/stop.h"

namespace chans {

using Clock = std::chrono::steady_clock;

// A value-less element, for signals such as the run's ackDoneCh.
struct Unit {};

class Case;
namespace detail {
struct Access;
class Attachment;
}  // namespace detail

class Hub final : public stop::Waker {
 public:
  Hub() = default;
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  void Wake() override;

 private:
  template <class T>
  friend class Queue;
  friend class Timer;
  friend struct detail::Access;
  friend class detail::Attachment;

  // Wakes sleepers only when there are any: the per-item path stays cheap.
  void notifyLocked() {
    if (waiters_ > 0) cv_.notify_all();
  }
  void waitLocked(std::unique_lock<std::mutex>& lk, const Clock::time_point* deadline);

  std::mutex mu_;
  std::condition_variable cv_;
  int waiters_ = 0;
};

namespace detail {

// The clock, read at most once per readiness sweep: it is the dearest part
// of a select that finds a byte waiting.
class Now {
 public:
  Clock::time_point get() {
    if (!have_) {
      t_ = Clock::now();
      have_ = true;
    }
    return t_;
  }

 private:
  Clock::time_point t_{};
  bool have_ = false;
};

// Attaches a hub to stop tokens only once its holder is about to sleep, and
// detaches on destruction. Must be declared before the hub's lock so that it
// detaches after the lock is released.
class Attachment {
 public:
  explicit Attachment(Hub& hub) : hub_(hub) {}
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  ~Attachment();

  void add(const stop::Token* t) {
    if (t != nullptr && count_ < kMax) pending_[count_++] = t;
  }
  // Attaches the pending tokens, dropping lk meanwhile. True when it did so:
  // the caller must re-test its condition before sleeping.
  bool attach(std::unique_lock<std::mutex>& lk);

 private:
  static constexpr std::size_t kMax = 8;
  Hub& hub_;
  const stop::Token* pending_[kMax] = {};
  std::size_t count_ = 0;
  bool attached_ = false;
};

}  // namespace detail

// A source a select can wait on.
class Waitable {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  const std::shared_ptr<Hub>& hub() const { return hub_; }

 protected:
  explicit Waitable(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  ~Waitable() = default;

  Hub& h() const { return *hub_; }

 private:
  friend struct detail::Access;

  // Both called with the hub's mutex held.
  virtual bool readyLocked(detail::Now& now) const = 0;
  // The moment it becomes ready by itself, if any.
  virtual bool deadlineLocked(Clock::time_point*) const { return false; }

  std::shared_ptr<Hub> hub_;
};

enum class Recv {
  kValue,   // an element was taken
  kEmpty,   // nothing queued, still open
  kClosed,  // nothing queued and closed: nothing will come
};

// A bounded first-in-first-out queue. Any thread may send and receive; the
// producer closes it once. Elements queued before the close are still
// delivered. Sending on a closed queue is the caller's fault: nothing is
// queued.
template <class T>
class Queue final : public Waitable {
 public:
  // A capacity of 0 is taken as 1.
  Queue(std::shared_ptr<Hub> hub, std::size_t capacity)
      : Waitable(std::move(hub)), buf_(std::max<std::size_t>(capacity, 1)) {}

  std::size_t Cap() const { return buf_.size(); }
  std::size_t Len() const {
    std::lock_guard<std::mutex> lk(h().mu_);
    return count_;
  }

  // Without waiting: false when full (the element is dropped) or closed.
  bool TrySend(T v) {
    std::lock_guard<std::mutex> lk(h().mu_);
    if (closed_ || count_ == buf_.size()) return false;
    pushLocked(std::move(v));
    h().notifyLocked();
    return true;
  }

  // Waits for room unless stop is cancelled first. False when not queued.
  bool Send(T v, const stop::Token& stop) { return SendSome(std::span<const T>(&v, 1), stop) == 1; }

  // Queues vs in order, waiting at the first element that finds the queue
  // full until there is room or stop is cancelled. Returns how many were
  // queued: all of them, or fewer on cancellation (or a closed queue).
  // Elements are queued as long as there is room, whether or not stop is
  // cancelled. While it waits, the producer is woken once a batch of room
  // is free (a quarter of the capacity, or what it still has to send), not
  // after every element taken.
  std::size_t SendSome(std::span<const T> vs, const stop::Token& stop) {
    std::size_t sent = 0;
    detail::Attachment att(h());
    att.add(&stop);
    std::unique_lock<std::mutex> lk(h().mu_);
    while (sent < vs.size() && !closed_) {
      std::size_t room = buf_.size() - count_;
      if (room > 0) {
        std::size_t k = std::min(room, vs.size() - sent);
        for (std::size_t i = 0; i < k; ++i) pushLocked(vs[sent + i]);
        sent += k;
        h().notifyLocked();
        continue;
      }
      if (stop.Cancelled()) break;
      if (att.attach(lk)) continue;
      std::size_t want = std::min(vs.size() - sent, std::max<std::size_t>(buf_.size() / 4, 1));
      wantRoom_ = std::min(wantRoom_, want);
      ++sendersWaiting_;
      h().waitLocked(lk, nullptr);
      --sendersWaiting_;
    }
    return sent;
  }

  void Close() {
    std::lock_guard<std::mutex> lk(h().mu_);
    closed_ = true;
    h().notifyLocked();
  }

  // Takes one element without waiting.
  Recv TryRecv(T& out) {
    std::lock_guard<std::mutex> lk(h().mu_);
    if (count_ == 0) return closed_ ? Recv::kClosed : Recv::kEmpty;
    out = std::move(buf_[head_]);
    buf_[head_] = T();
    if (++head_ == buf_.size()) head_ = 0;
    --count_;
    roomFreedLocked();
    return Recv::kValue;
  }

  // Takes up to out.size() elements without waiting; n is how many.
  // Value when n > 0.
  Recv TryRecvSome(std::span<T> out, std::size_t& n) {
    std::lock_guard<std::mutex> lk(h().mu_);
    n = std::min(out.size(), count_);
    if (n == 0) return closed_ ? Recv::kClosed : Recv::kEmpty;
    // The queue carries every received byte: no division on that path.
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = std::move(buf_[head_]);
      buf_[head_] = T();
      if (++head_ == buf_.size()) head_ = 0;
    }
    count_ -= n;
    roomFreedLocked();
    return Recv::kValue;
  }

 private:
  bool readyLocked(detail::Now&) const override { return count_ > 0 || closed_; }

  void pushLocked(T v) {
    std::size_t tail = head_ + count_;
    if (tail >= buf_.size()) tail -= buf_.size();
    buf_[tail] = std::move(v);
    ++count_;
  }
  void roomFreedLocked() {
    if (sendersWaiting_ > 0 && buf_.size() - count_ >= wantRoom_) {
      wantRoom_ = std::numeric_limits<std::size_t>::max();
      h().cv_.notify_all();
    }
  }

  std::vector<T> buf_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool closed_ = false;
  int sendersWaiting_ = 0;
  std::size_t wantRoom_ = std::numeric_limits<std::size_t>::max();
};

// A one-shot timer whose tick is ready from its deadline on until taken or
// stopped. It needs no thread: a select sleeps until the nearest deadline.
class Timer final : public Waitable {
 public:
  // Not running.
  explicit Timer(std::shared_ptr<Hub> hub) : Waitable(std::move(hub)) {}
  // Running, ticking after d.
  Timer(std::shared_ptr<Hub> hub, Clock::duration d);

  // (Re)arms to tick d from now; a pending tick is dropped.
  void Start(Clock::duration d);
  // Disarms it and drops a tick that is pending, so no tick is left to take.
  // True when it was running and had not ticked yet.
  bool Stop();
  // Takes the tick without waiting; false when there is none (yet).
  bool TryRecv();

 private:
  bool readyLocked(detail::Now& now) const override;
  bool deadlineLocked(Clock::time_point* out) const override;

  bool armed_ = false;
  Clock::time_point deadline_{};
};

// One case of a select: a queue or timer, a stop token (ready once
// cancelled), or nothing (a cleared case, never ready). Case keeps pointers:
// what it names must outlive the select.
class Case {
 public:
  Case() = default;
  Case(std::nullptr_t) {}
  Case(const Waitable* w) : w_(w) {}
  Case(const Waitable& w) : w_(&w) {}
  template <class W>
  requires std::derived_from<W, Waitable> Case(const std::shared_ptr<W>& p) : w_(p.get()) {}
  template <class W>
  requires std::derived_from<W, Waitable> Case(const std::unique_ptr<W>& p) : w_(p.get()) {}
  Case(const stop::Token& t) : stop_(&t) {}

 private:
  friend struct detail::Access;
  const Waitable* w_ = nullptr;
  const stop::Token* stop_ = nullptr;
};

inline constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Waits until at least one case is ready and returns the index of one of the
// ready cases, each with equal chance. All queues and timers named must share
// one Hub. With every case cleared it returns kNone at once instead of
// waiting forever.
std::size_t Select(std::span<const Case> cases);
inline std::size_t Select(std::initializer_list<Case> cases) {
  return Select(std::span<const Case>(cases.begin(), cases.size()));
}

// The same without waiting: kNone when no case is ready.
std::size_t TrySelect(std::span<const Case> cases);
inline std::size_t TrySelect(std::initializer_list<Case> cases) {
  return TrySelect(std::span<const Case>(cases.begin(), cases.size()));
}

// Sleeps for d unless stop is cancelled first. True when the full time
// passed, false on cancellation.
bool SleepFor(const stop::Token& stop, Clock::duration d);

}  // namespace chans
