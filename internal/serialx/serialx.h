// Opens the serial line to the receiver and leaves it in a known state:
// raw 8N1, read time-out, DTR and RTS levels.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "internal/errs/errs.h"

namespace serialx {

// Failure kinds of the port; an error of a kind carries it (errs::Error::As).
enum class Kind : int {
  // Another program holds the device; also a refused DTR or RTS change (with
  // the system's cause), which operators know by this kind and which has no
  // kind of its own.
  kBusy = 1,
  kNotFound,
  kInvalidPort,
  kPermissionDenied,
  kInvalidSpeed,
  kInvalidDataBits,
  kInvalidParity,
  kInvalidStopBits,
  kInvalidTimeout,
  kEnumerationFailed,
  kClosed,
  kNotImplemented,
  kOther,
};

// "Serial port busy", "Port has been closed", ...
const char* KindMessage(Kind k);

// An error of kind k; with a cause its text is the kind's message, ": " and the cause.
errs::Error MakeError(Kind k, const errs::Error& cause = errs::Error());

// The kind of the outermost serial error in err's chain, if any.
bool KindOf(const errs::Error& err, Kind* out);

struct Options {
  std::string Device;
  std::int64_t BaudRate = 0;
  bool EnableDTR = false;
  bool EnableRTS = false;
  // Longest wait of one read; zero or less means no time-out.
  std::chrono::nanoseconds ReadTimeout{0};
};

// The read view handed to the reader task.
class Reader {
 public:
  virtual ~Reader() = default;
  // Returns as soon as at least one byte is there (n > 0), or with n == 0 and
  // no error when the read time-out passes.
  virtual errs::Error Read(std::span<std::uint8_t> buf, std::size_t& n) = 0;
};

// The write view handed to the sender task.
class Writer {
 public:
  virtual ~Writer() = default;
  // Hands the whole buffer to the device before returning.
  virtual errs::Error Write(std::span<const std::uint8_t> buf, std::size_t& n) = 0;
};

// One reader and one writer may work at the same time; Close may come from any
// thread and wakes a pending read, which then fails with Kind::kClosed.
class Port : public Reader, public Writer {
 public:
  virtual errs::Error SetReadTimeout(std::chrono::nanoseconds t) = 0;
  // Drops what the device has received and nobody has read yet, so that the
  // next read sees only bytes that arrive from now on.
  virtual errs::Error DiscardInput() = 0;
  virtual errs::Error SetDTR(bool level) = 0;
  virtual errs::Error SetRTS(bool level) = 0;
  virtual errs::Error Close() = 0;
};

std::pair<std::unique_ptr<Port>, errs::Error> Open(const Options& opts);

}  // namespace serialx
