// Cancellation shared by the run and its tasks: a flag that, once set, stays
// set, with a fixed cause. A Source owns the flag; Tokens are cheap copyable
// views handed to whoever must notice it.
//
// Typical use by a run:
//
//   auto [src, err] = stop::Source::WithSignals();   // SIGINT/SIGTERM, console events
//   stop::Token tok = src.GetToken();                 // give copies to the tasks
//   ...  chans::Select({tok, ...}) ...                // wait on it beside other sources
//   src.Release();                                    // cancel and end the signal capture
//
// Tasks test tok.Cancelled() without waiting and report tok.Cause().
#pragma once

#include <memory>
#include <utility>

#include "internal/errs/errs.h"

namespace stop {

// What a hang-up of the terminal (POSIX: SIGHUP) does to a run that captures
// signals. A run whose summary matters after the operator's terminal went
// away takes kStops; orvello keeps the default, which ends the process.
// Windows ends a process whose console closes in any case, and every
// capturing source is cancelled first, so there the choice changes nothing.
enum class HangUp { kDefaultAction, kStops };

// The cause of every cancellation: "context canceled". Compare with Is.
const errs::Error& Canceled();

// Something a sleeping waiter registers while it waits, so that a
// cancellation reaches it. Wake runs on the cancelling thread while the
// token's registry lock is held: it must be short and must not call back into
// the token. A waiter must not hold its own lock while calling Attach/Detach
// (Wake takes it).
class Waker {
 public:
  virtual void Wake() = 0;

 protected:
  ~Waker() = default;
};

namespace detail {
struct State;
}

class Token {
 public:
  // A token that is never cancelled.
  Token() = default;

  // Non-blocking; safe from any thread.
  bool Cancelled() const;
  // Canceled() once cancelled, no error before.
  errs::Error Cause() const;

  // Registers w to be woken at cancellation (if the token is already
  // cancelled, nothing is called: re-test Cancelled() after attaching).
  // Each Attach needs one Detach before w goes away.
  void Attach(Waker* w) const;
  void Detach(Waker* w) const;

 private:
  friend class Source;
  explicit Token(std::shared_ptr<detail::State> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::State> state_;
};

class Source {
 public:
  // A plain source: cancelled only by Cancel or Release.
  Source();

  // A source that is also cancelled by an interrupt or a termination request
  // to the process (POSIX: SIGINT, SIGTERM; Windows: Ctrl+C, Ctrl+Break,
  // closing the console, log-off, shut-down). While at least one such source
  // is unreleased these events no longer take their default action; the
  // release of the last one restores the previous handling. If the capture
  // cannot be set up the error says why and the source is a plain one.
  static std::pair<Source, errs::Error> WithSignals();
  // The same, with a hang-up also cancelling this source when hangUp says
  // so. A hang-up that was ignored when the capture began (nohup) stays
  // ignored.
  static std::pair<Source, errs::Error> WithSignals(HangUp hangUp);

  Source(Source&& other) noexcept;
  Source& operator=(Source&& other) noexcept;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  // Releases.
  ~Source();

  Token GetToken() const { return Token(state_); }
  bool Cancelled() const;

  // Idempotent; wakes every attached waiter.
  void Cancel();
  // Cancels and ends this source's signal capture. Idempotent. Not to be
  // called from a Waker.
  void Release();

 private:
  std::shared_ptr<detail::State> state_;
  bool captured_ = false;
};

}  // namespace stop
