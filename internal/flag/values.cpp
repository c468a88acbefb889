#include "internal/flag/values.h"

#include <cstdint>
#include <limits>

namespace flag {

IntResult ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  if (digits.empty()) return {0, NumError::kSyntax};
  std::uint64_t value = 0;
  // One more than INT64_MAX is allowed for the negative side.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  for (char c : digits) {
    if (c < '0' || c > '9') return {0, NumError::kSyntax};
  }
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - d) / 10) return {0, NumError::kRange};
    value = value * 10 + d;
  }
  if (negative) return {value == 0 ? 0 : -static_cast<std::int64_t>(value - 1) - 1, NumError::kNone};
  return {static_cast<std::int64_t>(value), NumError::kNone};
}

DurationResult ParseWait(std::string_view text) {
  DurationResult r = ParseDuration(text);
  if (r.err == NumError::kNone && r.value > kMaxWait) return {std::chrono::nanoseconds(0), NumError::kRange};
  return r;
}

}  // namespace flag
