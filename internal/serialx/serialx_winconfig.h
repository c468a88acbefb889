// The Windows port's settings as plain values, so they are built and tested on
// every platform; the Win32 backend only copies them into DCB and COMMTIMEOUTS.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/serialx/serialx.h"

namespace serialx::win {

// Same numbering as the Win32 constants (NOPARITY, ONESTOPBIT, DTR_CONTROL_*).
enum class Parity : std::uint8_t { kNone = 0 };
enum class StopBits : std::uint8_t { kOne = 0 };
enum class LineControl : std::uint8_t { kDisable = 0, kEnable = 1 };

// The DCB fields the port sets; the rest keep what the driver reports.
struct Dcb {
  std::uint32_t BaudRate = 0;
  bool Binary = true;
  bool ParityCheck = false;
  bool OutxCtsFlow = false;
  bool OutxDsrFlow = false;
  LineControl DtrControl = LineControl::kDisable;
  bool DsrSensitivity = false;
  bool OutX = false;
  bool InX = false;
  bool ErrorChar = false;
  bool Null = false;
  LineControl RtsControl = LineControl::kDisable;
  bool AbortOnError = false;
  std::uint8_t ByteSize = 8;
  Parity ParityMode = Parity::kNone;
  StopBits StopBitsMode = StopBits::kOne;
};

// The line mode for opts. False when the speed cannot be expressed at all
// (zero, negative, or beyond 32 bits): such a speed is an invalid port.
bool BuildDcb(const Options& opts, Dcb* out);

struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
};

inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;
// What "no time-out" becomes: the longest wait short of the driver's infinite.
inline constexpr std::uint32_t kNoTimeoutMillis = kMaxDword - 1;

// Time-outs for a read time-out t (zero or less: none; t is already checked
// against the limit). Normally MAXDWORD/MAXDWORD/T: a read returns at once with
// what is there, else with the first bytes to arrive, else after T.
// intervalMode instead ends a read 1 ms after its last byte, for drivers that
// never complete reads under the normal mode.
CommTimeouts CommTimeoutsFor(std::chrono::nanoseconds t, bool intervalMode);

// "\\.\" followed by the name, unless the name is already such a path.
std::string DevicePath(const std::string& name);

// Win32 error codes of CreateFile that have a kind of their own.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;

// The kind an open failure with this code has; false when the system's own
// error is to be passed on.
bool OpenFailureKind(std::uint32_t code, Kind* out);

}  // namespace serialx::win
