/*
 * Holds the part of opening a line that does not depend on the platform, the error kinds, and the
 * count that lets a port close while other threads use it. Open checks the options, has the
 * backend open the device, then applies the read time-out, DTR and RTS in that order, and closes
 * the port again if a step fails. In the closing protocol, an operation holds a Scope while it
 * uses the handle; the closer calls StartClose, then AwaitIdle, and only then gives the handle
 * back.
 */
#include "internal/serialx/serialx.h"

#include <optional>

#include "internal/serialx/backend.h"
#include "internal/text/format.h"

namespace serialx {

const char* KindMessage(Kind k) {
  switch (k) {
    case Kind::kBusy:
      return "Serial port busy";
    case Kind::kNotFound:
      return "Serial port not found";
    case Kind::kInvalidPort:
      return "Invalid serial port";
    case Kind::kPermissionDenied:
      return "Permission denied";
    case Kind::kInvalidSpeed:
      return "Port speed invalid or not supported";
    case Kind::kInvalidDataBits:
      return "Port data bits invalid or not supported";
    case Kind::kInvalidParity:
      return "Port parity invalid or not supported";
    case Kind::kInvalidStopBits:
      return "Port stop bits invalid or not supported";
    case Kind::kInvalidTimeout:
      return "Timeout value invalid or not supported";
    case Kind::kEnumerationFailed:
      return "Could not enumerate serial ports";
    case Kind::kClosed:
      return "Port has been closed";
    case Kind::kNotImplemented:
      return "Function not implemented";
    case Kind::kOther:
      break;
  }
  return "Other error";
}

errs::Error MakeError(Kind k, const errs::Error& cause) {
  if (!cause) return errs::Error::New(KindMessage(k), k);
  return errs::Error::Wrap(KindMessage(k), cause, k);
}

bool KindOf(const errs::Error& err, Kind* out) {
  // Out is left untouched when no kind is found, and may be null if the caller just wants the yes
  // or no.
  const std::optional<Kind> k = err.As<Kind>();
  if (k && out != nullptr) *out = *k;
  return k.has_value();
}

namespace detail {

errs::Error CheckReadTimeout(std::chrono::nanoseconds t) {
  // Negative values pass, since the ports treat them as no time-out; 4294967294 ms is accepted and
  // one nanosecond more is refused.
  if (t > kMaxReadTimeout) return MakeError(Kind::kInvalidTimeout);
  return errs::Error();
}

InUse::Scope::Scope(InUse& g) : g_(g) {
  std::lock_guard<std::mutex> lock(g_.mu_);
  // The check and the count share one lock, so an operation is either counted before StartClose or
  // refused after it.
  ok_ = !g_.closed_;
  if (ok_) ++g_.active_;
}

InUse::Scope::~Scope() {
  if (!ok_) return;
  std::lock_guard<std::mutex> lock(g_.mu_);
  // Notifying under the lock keeps the waiter from going on, and perhaps destroying this object,
  // before notify_all has returned.
  if (--g_.active_ == 0) g_.idle_.notify_all();
}

bool InUse::StartClose() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  closed_ = true;
  return true;
}

// The caller must not hold a Scope of its own, or the count never reaches zero. Poke runs with mu_
// locked, so it must not open or end a Scope; give a period above zero with it, or the loop runs
// without a pause.
void InUse::AwaitIdle(std::chrono::milliseconds period, const std::function<void()>& poke) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!poke) {
    idle_.wait(lock, [this] { return active_ == 0; });
    return;
  }
  while (!idle_.wait_for(lock, period, [this] { return active_ == 0; })) poke();
}

}  // namespace detail

std::pair<std::unique_ptr<Port>, errs::Error> Open(const Options& opts) {
  if (opts.Device.empty()) return {nullptr, errs::Error::New("device is required")};
  if (opts.BaudRate <= 0) {
    return {nullptr, errs::Error::New(text::Sprintf("invalid baud rate: %lld", static_cast<long long>(opts.BaudRate)))};
  }

  auto opened = detail::OpenDevice(opts);
  if (opened.second) return {nullptr, errs::Error::Wrap("open serial port", opened.second)};
  std::unique_ptr<Port> port = std::move(opened.first);

  // Each later step closes the port before failing, so nothing stays open.
  auto fail = [&port](const char* context, const errs::Error& cause) {
    // The result of Close is dropped so that the caller sees the step that failed.
    port->Close();
    port.reset();
    return std::pair<std::unique_ptr<Port>, errs::Error>{nullptr, errs::Error::Wrap(context, cause)};
  };
  const auto timeout = opts.ReadTimeout > std::chrono::nanoseconds::zero() ? opts.ReadTimeout
                                                                           : std::chrono::nanoseconds::zero();
  if (auto e = port->SetReadTimeout(timeout)) return fail("set read timeout", e);
  // Both lines are set even when the option is false, so the levels the device had on opening do
  // not remain.
  if (auto e = port->SetDTR(opts.EnableDTR)) return fail("set DTR", e);
  if (auto e = port->SetRTS(opts.EnableRTS)) return fail("set RTS", e);
  return {std::move(port), errs::Error()};
}

}  // namespace serialx
