/*
 * Implements cancellation as a shared state holding a one-way flag and the wakers to call when it
 * is set. Sources and tokens share ownership of that state, so a token stays valid after its
 * source is gone. Sources that capture signals are also listed in a process-wide registry, which
 * the platform code sweeps when an event arrives. The first source listed installs the platform's
 * handling and the last one released removes it.
 */
#include "internal/stop/stop.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "internal/stop/capture.h"

namespace stop {

namespace detail {

struct State {
  std::atomic<bool> cancelled{false};
  bool hangUp = false;  // set before the source is listed, then only read
  std::mutex mu;
  std::vector<Waker*> wakers;

  void cancel() {
    // The flag is set before the registry is read: a waiter that attaches
    // after this sweep sees the flag when it re-tests.
    if (cancelled.exchange(true)) return;
    // Wakers run under the lock that Detach takes, so Detach cannot return while a sweep is still
    // using the waker.
    std::lock_guard<std::mutex> lk(mu);
    for (Waker* w : wakers) w->Wake();
  }
};

namespace {

// Never destroyed: a signal may arrive while the process is ending.
struct captureList {
  std::mutex life;  // install/remove; taken before `mu`
  std::mutex mu;    // the list
  std::vector<std::shared_ptr<State>> sources;
  int hangUps = 0;  // listed sources that take hang-ups; under `life`
};

captureList& captures() {
  static captureList* c = new captureList();
  return *c;
}

}  // namespace

bool cancelCaptured() {
  captureList& c = captures();
  // Takes only `mu`, not `life`: Release holds `life` while removeCapture waits for the thread
  // that may be running this.
  std::lock_guard<std::mutex> lk(c.mu);
  for (const auto& s : c.sources) s->cancel();
  return !c.sources.empty();
}

bool cancelHangUp() {
  captureList& c = captures();
  std::lock_guard<std::mutex> lk(c.mu);
  bool any = false;
  for (const auto& s : c.sources) {
    if (!s->hangUp) continue;
    s->cancel();
    any = true;
  }
  return any;
}

}  // namespace detail

const errs::Error& Canceled() {
  static const errs::Error err = errs::Error::New("context canceled");
  return err;
}

// The acquire load pairs with the exchange in cancel, so a thread that sees the flag also sees
// what the canceller wrote before it.
bool Token::Cancelled() const { return state_ && state_->cancelled.load(std::memory_order_acquire); }

errs::Error Token::Cause() const { return Cancelled() ? Canceled() : errs::Error(); }

void Token::Attach(Waker* w) const {
  if (!state_) return;
  std::lock_guard<std::mutex> lk(state_->mu);
  state_->wakers.push_back(w);
}

void Token::Detach(Waker* w) const {
  if (!state_) return;
  std::lock_guard<std::mutex> lk(state_->mu);
  auto& ws = state_->wakers;
  // Removes one entry per call, matching one Attach; a waker that is not listed is ignored.
  auto it = std::find(ws.begin(), ws.end(), w);
  if (it != ws.end()) ws.erase(it);
}

Source::Source() : state_(std::make_shared<detail::State>()) {}

std::pair<Source, errs::Error> Source::WithSignals() { return WithSignals(HangUp::kDefaultAction); }

std::pair<Source, errs::Error> Source::WithSignals(HangUp hangUp) {
  Source src;
  src.state_->hangUp = hangUp == HangUp::kStops;
  auto& c = detail::captures();
  std::lock_guard<std::mutex> life(c.life);
  bool first;
  {
    std::lock_guard<std::mutex> lk(c.mu);
    first = c.sources.empty();
    // Listed before the handlers go in, so an event that arrives right after installation finds
    // this source.
    c.sources.push_back(src.state_);
  }
  if (first) {
    if (errs::Error err = detail::installCapture()) {
      std::lock_guard<std::mutex> lk(c.mu);
      // Still the last entry: additions and removals both need `life`, which is held here.
      c.sources.pop_back();
      return {std::move(src), errs::Error::Wrap("capture interrupt signals", err)};
    }
  }
  // Only sources that take hang-ups are counted, and the one that raises the count from 0 to 1
  // installs the handling.
  if (src.state_->hangUp && c.hangUps++ == 0) {
    if (errs::Error err = detail::installHangUpCapture()) {
      --c.hangUps;
      {
        std::lock_guard<std::mutex> lk(c.mu);
        c.sources.pop_back();
        first = c.sources.empty();
      }
      // Undoes the interrupt capture only if this call installed it for an otherwise empty list;
      // other sources keep theirs.
      if (first) detail::removeCapture();
      return {std::move(src), errs::Error::Wrap("capture hang-up signals", err)};
    }
  }
  // Set only on success, so releasing a source whose capture failed cancels it without touching
  // the registry.
  src.captured_ = true;
  return {std::move(src), errs::Error()};
}

Source::Source(Source&& other) noexcept
    : state_(std::move(other.state_)), captured_(std::exchange(other.captured_, false)) {}

Source& Source::operator=(Source&& other) noexcept {
  if (this != &other) {
    // The old state is cancelled and its capture ended before it is replaced; its tokens would
    // otherwise lose their source uncancelled.
    Release();
    state_ = std::move(other.state_);
    captured_ = std::exchange(other.captured_, false);
  }
  return *this;
}

Source::~Source() { Release(); }

bool Source::Cancelled() const { return state_ && state_->cancelled.load(std::memory_order_acquire); }

void Source::Cancel() {
  if (state_) state_->cancel();
}

void Source::Release() {
  Cancel();
  if (!captured_) return;
  // Cleared first, so a second Release, or the destructor after it, stops at the test above.
  captured_ = false;
  auto& c = detail::captures();
  std::lock_guard<std::mutex> life(c.life);
  bool last;
  {
    std::lock_guard<std::mutex> lk(c.mu);
    auto it = std::find(c.sources.begin(), c.sources.end(), state_);
    if (it != c.sources.end()) c.sources.erase(it);
    last = c.sources.empty();
  }
  // `mu` is free again by now, since an event in progress needs it to finish before the platform
  // code can stop waiting.
  if (state_->hangUp && --c.hangUps == 0) detail::removeHangUpCapture();
  if (last) detail::removeCapture();
}

}  // namespace stop
