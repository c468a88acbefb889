#include "internal/chans/chans.h"

#include <random>

namespace chans {

void Hub::Wake() {
  std::lock_guard<std::mutex> lk(mu_);
  cv_.notify_all();
}

void Hub::waitLocked(std::unique_lock<std::mutex>& lk, const Clock::time_point* deadline) {
  ++waiters_;
  if (deadline != nullptr) {
    cv_.wait_until(lk, *deadline);
  } else {
    cv_.wait(lk);
  }
  --waiters_;
}

namespace detail {

Attachment::~Attachment() {
  if (!attached_) return;
  for (std::size_t i = 0; i < count_; ++i) pending_[i]->Detach(&hub_);
}

bool Attachment::attach(std::unique_lock<std::mutex>& lk) {
  if (attached_ || count_ == 0) return false;
  // The token's lock is taken before the hub's when a cancellation wakes us,
  // so never the other way round.
  lk.unlock();
  for (std::size_t i = 0; i < count_; ++i) pending_[i]->Attach(&hub_);
  attached_ = true;
  lk.lock();
  return true;
}

struct Access {
  static bool ready(const Case& c, Now& now) {
    if (c.stop_ != nullptr) return c.stop_->Cancelled();
    return c.w_ != nullptr && c.w_->readyLocked(now);
  }
  static const Waitable* waitable(const Case& c) { return c.w_; }
  static const stop::Token* token(const Case& c) { return c.stop_; }
  static bool deadline(const Case& c, Clock::time_point* out) { return c.w_ != nullptr && c.w_->deadlineLocked(out); }
  static std::mutex& mu(Hub& h) { return h.mu_; }
  static void wait(Hub& h, std::unique_lock<std::mutex>& lk, const Clock::time_point* d) { h.waitLocked(lk, d); }
};

}  // namespace detail

namespace {

using detail::Access;

// splitmix64: cheap, and each thread has its own, so no lock is needed.
std::uint64_t nextRandom() {
  thread_local std::uint64_t state = [] {
    std::uint64_t seed = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    try {
      std::random_device rd;
      seed ^= (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {
      // No entropy source: the clock alone still varies the choices.
    }
    return seed;
  }();
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One of the ready cases at random, or kNone.
std::size_t pickLocked(std::span<const Case> cases) {
  detail::Now now;  // one instant for the whole sweep keeps readiness stable
  constexpr std::size_t kMany = 16;
  if (cases.size() <= kMany) {
    std::size_t ready[kMany];
    std::size_t n = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (Access::ready(cases[i], now)) ready[n++] = i;
    }
    if (n == 0) return kNone;
    return n == 1 ? ready[0] : ready[nextRandom() % n];
  }
  std::size_t n = 0;
  for (const Case& c : cases) n += Access::ready(c, now) ? 1 : 0;
  if (n == 0) return kNone;
  std::size_t rank = static_cast<std::size_t>(nextRandom() % n);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (Access::ready(cases[i], now) && rank-- == 0) return i;
  }
  return kNone;  // not reached
}

// The waiting core; hub is the one all waitable cases share.
std::size_t selectOn(std::span<const Case> cases, bool block, Hub& hub) {
  detail::Attachment att(hub);
  for (const Case& c : cases) att.add(Access::token(c));
  std::unique_lock<std::mutex> lk(Access::mu(hub));
  for (;;) {
    std::size_t i = pickLocked(cases);
    if (i != kNone || !block) return i;
    if (att.attach(lk)) continue;
    Clock::time_point deadline = Clock::time_point::max();
    bool timed = false;
    for (const Case& c : cases) {
      Clock::time_point d;
      if (Access::deadline(c, &d) && d < deadline) {
        deadline = d;
        timed = true;
      }
    }
    Access::wait(hub, lk, timed ? &deadline : nullptr);
  }
}

std::size_t selectImpl(std::span<const Case> cases, bool block) {
  Hub* hub = nullptr;
  bool anyToken = false;
  for (const Case& c : cases) {
    if (const Waitable* w = Access::waitable(c)) {
      assert(hub == nullptr || hub == w->hub().get());  // one hub per select
      if (hub == nullptr) hub = w->hub().get();
    }
    anyToken = anyToken || Access::token(c) != nullptr;
  }
  if (hub != nullptr) return selectOn(cases, block, *hub);
  if (!anyToken) return kNone;
  // Only tokens: their flags need no lock; a private hub serves for sleeping.
  Hub local;
  return selectOn(cases, block, local);
}

}  // namespace

std::size_t Select(std::span<const Case> cases) { return selectImpl(cases, true); }

std::size_t TrySelect(std::span<const Case> cases) { return selectImpl(cases, false); }

Timer::Timer(std::shared_ptr<Hub> hub, Clock::duration d) : Waitable(std::move(hub)) { Start(d); }

void Timer::Start(Clock::duration d) {
  std::lock_guard<std::mutex> lk(Access::mu(h()));
  armed_ = true;
  // Saturate: a pause of centuries is still a pause, not an overflow.
  Clock::time_point now = Clock::now();
  d = std::max(d, Clock::duration::zero());
  deadline_ = d > Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
  // A sleeper may be waiting for an older, later deadline.
  h().notifyLocked();
}

bool Timer::Stop() {
  std::lock_guard<std::mutex> lk(Access::mu(h()));
  bool wasPending = armed_ && Clock::now() < deadline_;
  armed_ = false;
  return wasPending;
}

bool Timer::TryRecv() {
  std::lock_guard<std::mutex> lk(Access::mu(h()));
  if (!armed_ || Clock::now() < deadline_) return false;
  armed_ = false;
  return true;
}

bool Timer::readyLocked(detail::Now& now) const { return armed_ && now.get() >= deadline_; }

bool Timer::deadlineLocked(Clock::time_point* out) const {
  if (!armed_) return false;
  *out = deadline_;
  return true;
}

bool SleepFor(const stop::Token& stop, Clock::duration d) {
  if (stop.Cancelled()) return false;
  Timer t(std::make_shared<Hub>(), d);
  const Case cases[] = {Case(stop), Case(t)};
  return Select(cases) == 1;
}

}  // namespace chans
