// What the platform backends share with the portable Open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "internal/errs/errs.h"
#include "internal/serialx/serialx.h"

namespace serialx::detail {

// Longest read time-out the line accepts: one below the Win32 "infinite", so
// the limit is the same whichever platform the operator runs.
inline constexpr std::chrono::milliseconds kMaxReadTimeout{4294967294LL};

// Invalid time-out (no cause) for a time-out above kMaxReadTimeout.
errs::Error CheckReadTimeout(std::chrono::nanoseconds t);

// Opens the device exclusively in the line mode of opts (speed, raw 8N1, no
// flow control). Failures carry the serial kinds; on failure nothing is open.
std::pair<std::unique_ptr<Port>, errs::Error> OpenDevice(const Options& opts);

// The port's "in use" count: a handle's number may be reused the moment it
// is closed, so Close must wait until no operation can still pass it to the
// system, and no operation may start once Close has begun.
class InUse {
 public:
  // One operation: true while the handle may be used, until it ends.
  class Scope {
   public:
    explicit Scope(InUse& g);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    explicit operator bool() const { return ok_; }

   private:
    InUse& g_;
    bool ok_ = false;
  };

  // Begins closing; false when an earlier call did. No Scope succeeds after.
  bool StartClose();
  // Returns once the operations under way have ended. While some remain,
  // poke runs every period (to cancel an operation issued just after a
  // cancel); without a poke it only waits.
  void AwaitIdle(std::chrono::milliseconds period = {}, const std::function<void()>& poke = {});

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int active_ = 0;
  bool closed_ = false;
};

}  // namespace serialx::detail
