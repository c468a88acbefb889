/*
 * Formats in two passes, one to measure and one to write.
 */
#include "internal/text/format.h"

#include <cstdarg>
#include <cstdio>

namespace text {

std::string Sprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // The extra byte holds vsnprintf's terminating NUL, which the second resize drops.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

}  // namespace text
