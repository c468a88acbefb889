// The number and duration readers of orvtool's options and of the texts
// that carry numbers within an option (rates, rules, type lists), so that a
// value reads the same wherever an operator types it.
#pragma once

#include <chrono>
#include <string_view>

#include "internal/flag/flag.h"

namespace flag {

// Decimal whatever the leading zeros: an operator who types 0115200 means
// 115200. An optional sign, then digits only.
IntResult ParseDecimal(std::string_view text);

// The longest wait a duration option takes. A deadline is the steady clock
// plus the duration, and that clock counts 64-bit nanoseconds from boot
// (about 292 years), so a longer one would wrap into the past and end at once.
inline constexpr std::chrono::hours kMaxWait{24 * 365 * 100};
inline constexpr const char* kMaxWaitText = "876000h (100 years)";

// A duration as ParseDuration reads it, refused as out of range beyond
// kMaxWait.
DurationResult ParseWait(std::string_view text);

}  // namespace flag
