/*
 * Turns port options, a read time-out, a port name and an open error into the plain values a Win32
 * port needs. The functions share no state and make no system call, so they can be used in any
 * order. The two that can refuse return false and leave their output untouched.
 */
#include "internal/serialx/serialx_winconfig.h"

#include "internal/serialx/backend.h"

namespace serialx::win {

bool BuildDcb(const Options& opts, Dcb* out) {
  // The bound is tested before the cast: 4294967296 would otherwise wrap to 0.
  if (opts.BaudRate <= 0 || opts.BaudRate > static_cast<std::int64_t>(kMaxDword)) return false;
  // Built from the defaults, not from *out, so nothing stale in the caller's struct survives.
  Dcb d;
  d.BaudRate = static_cast<std::uint32_t>(opts.BaudRate);
  d.DtrControl = opts.EnableDTR ? LineControl::kEnable : LineControl::kDisable;
  d.RtsControl = opts.EnableRTS ? LineControl::kEnable : LineControl::kDisable;
  *out = d;
  return true;
}

CommTimeouts CommTimeoutsFor(std::chrono::nanoseconds t, bool intervalMode) {
  std::uint32_t total = kNoTimeoutMillis;
  if (t > std::chrono::nanoseconds::zero()) {
    // Rounded up: a positive time-out must not become "return at once".
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
        t < detail::kMaxReadTimeout ? t : std::chrono::nanoseconds(detail::kMaxReadTimeout));
    total = static_cast<std::uint32_t>(ms.count());
  }
  CommTimeouts c;
  if (intervalMode) {
    c.ReadIntervalTimeout = 1;
    c.ReadTotalTimeoutMultiplier = 0;
  } else {
    c.ReadIntervalTimeout = kMaxDword;
    c.ReadTotalTimeoutMultiplier = kMaxDword;
  }
  c.ReadTotalTimeoutConstant = total;
  return c;
}

std::string DevicePath(const std::string& name) {
  if (name.rfind("\\\\.\\", 0) == 0 || name.rfind("\\\\?\\", 0) == 0) return name;
  return "\\\\.\\" + name;
}

bool OpenFailureKind(std::uint32_t code, Kind* out) {
  switch (code) {
    case kErrorAccessDenied:
      *out = Kind::kBusy;
      return true;
    case kErrorFileNotFound:
    case kErrorPathNotFound:
      *out = Kind::kNotFound;
      return true;
    default:
      return false;
  }
}

}  // namespace serialx::win
