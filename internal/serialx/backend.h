// What the platform backends share with the portable Open.
#pragma once

#include <chrono>
#include <memory>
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

}  // namespace serialx::detail
