#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "internal/serialx/backend.h"
#include "internal/serialx/serialx.h"
#include "internal/serialx/serialx_winconfig.h"
#include "internal/serialx/serialx_winio.h"
#include "internal/winsys/winsys.h"

namespace serialx {
namespace {

static_assert(static_cast<int>(win::Parity::kNone) == NOPARITY);
static_assert(static_cast<int>(win::StopBits::kOne) == ONESTOPBIT);
static_assert(win::kErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(win::kErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(win::kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(win::kMaxDword == MAXDWORD);

// The one place that departs from Microsoft's documented time-outs. Wine's
// serial driver never completes an overlapped read under
// MAXDWORD/MAXDWORD/T, but does under a 1 ms interval time-out with the same
// total T (it returns what has come, or nothing after T). Wine is recognised
// by the export its ntdll has and Windows' lacks; Windows keeps the documented
// values.
bool intervalTimeouts() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

void copyDcb(const win::Dcb& f, DCB& d) {
  d.BaudRate = f.BaudRate;
  d.fBinary = f.Binary ? TRUE : FALSE;
  d.fParity = f.ParityCheck ? TRUE : FALSE;
  d.fOutxCtsFlow = f.OutxCtsFlow ? TRUE : FALSE;
  d.fOutxDsrFlow = f.OutxDsrFlow ? TRUE : FALSE;
  d.fDtrControl = f.DtrControl == win::LineControl::kEnable ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  d.fDsrSensitivity = f.DsrSensitivity ? TRUE : FALSE;
  d.fOutX = f.OutX ? TRUE : FALSE;
  d.fInX = f.InX ? TRUE : FALSE;
  d.fErrorChar = f.ErrorChar ? TRUE : FALSE;
  d.fNull = f.Null ? TRUE : FALSE;
  d.fRtsControl = f.RtsControl == win::LineControl::kEnable ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  d.fAbortOnError = f.AbortOnError ? TRUE : FALSE;
  d.ByteSize = f.ByteSize;
  d.Parity = static_cast<BYTE>(f.ParityMode);
  d.StopBits = static_cast<BYTE>(f.StopBitsMode);
}

COMMTIMEOUTS commTimeouts(std::chrono::nanoseconds t) {
  const win::CommTimeouts c = win::CommTimeoutsFor(t, intervalTimeouts());
  COMMTIMEOUTS ct{};
  ct.ReadIntervalTimeout = c.ReadIntervalTimeout;
  ct.ReadTotalTimeoutMultiplier = c.ReadTotalTimeoutMultiplier;
  ct.ReadTotalTimeoutConstant = c.ReadTotalTimeoutConstant;
  ct.WriteTotalTimeoutMultiplier = c.WriteTotalTimeoutMultiplier;
  ct.WriteTotalTimeoutConstant = c.WriteTotalTimeoutConstant;
  return ct;
}

// The system's own calls.
class systemIo final : public detail::WinIo {
 public:
  BOOL Start(HANDLE h, bool write, std::uint8_t* data, DWORD len, OVERLAPPED* ov) override {
    return write ? WriteFile(h, data, len, nullptr, ov) : ReadFile(h, data, len, nullptr, ov);
  }
  BOOL Finish(HANDLE h, OVERLAPPED* ov, DWORD* done) override { return GetOverlappedResult(h, ov, done, TRUE); }
  void Cancel(HANDLE h, OVERLAPPED* ov) override { CancelIoEx(h, ov); }
};

class event {
 public:
  event() : h_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~event() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  event(const event&) = delete;
  event& operator=(const event&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;  // NULL, not INVALID_HANDLE_VALUE, when creation failed
};

class winPort final : public Port {
 public:
  winPort(HANDLE h, std::unique_ptr<detail::WinIo> io) : h_(h), io_(std::move(io)) {}
  ~winPort() override { Close(); }

  errs::Error Read(std::span<std::uint8_t> buf, std::size_t& n) override {
    n = 0;
    detail::InUse::Scope use(inUse_);
    if (!use) return winsys::SystemError(ERROR_INVALID_HANDLE);
    if (buf.empty()) return errs::Error();
    const DWORD len = buf.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(buf.size());
    DWORD got = 0;
    if (auto err = transfer(false, buf.data(), len, &got)) {
      // Some drivers (Wine's among them) fail a read that timed out instead of
      // completing it empty; either way the time-out simply passed.
      if (err.Code() == ERROR_TIMEOUT) return errs::Error();
      return err;
    }
    n = got;
    return errs::Error();
  }

  errs::Error Write(std::span<const std::uint8_t> buf, std::size_t& n) override {
    n = 0;
    detail::InUse::Scope use(inUse_);
    if (!use) return winsys::SystemError(ERROR_INVALID_HANDLE);
    while (n < buf.size()) {
      const std::size_t left = buf.size() - n;
      const DWORD len = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
      DWORD done = 0;
      if (auto err = transfer(true, const_cast<std::uint8_t*>(buf.data() + n), len, &done)) return err;
      // Write time-outs are off, so a short completion means the device stopped taking data.
      if (done == 0) return winsys::SystemError(ERROR_WRITE_FAULT);
      n += done;
    }
    return errs::Error();
  }

  errs::Error SetReadTimeout(std::chrono::nanoseconds t) override {
    detail::InUse::Scope use(inUse_);
    if (!use) return winsys::SystemError(ERROR_INVALID_HANDLE);
    if (auto err = detail::CheckReadTimeout(t)) return err;
    COMMTIMEOUTS ct = commTimeouts(t);
    if (!SetCommTimeouts(h_, &ct)) return MakeError(Kind::kInvalidTimeout, winsys::LastError());
    return errs::Error();
  }

  errs::Error DiscardInput() override {
    detail::InUse::Scope use(inUse_);
    if (!use) return winsys::SystemError(ERROR_INVALID_HANDLE);
    if (!PurgeComm(h_, PURGE_RXCLEAR)) return winsys::LastError();
    return errs::Error();
  }

  errs::Error SetDTR(bool level) override { return escape(level ? SETDTR : CLRDTR); }
  errs::Error SetRTS(bool level) override { return escape(level ? SETRTS : CLRRTS); }

  errs::Error Close() override {
    if (!inUse_.StartClose()) return errs::Error();
    closing_.store(true);
    // The handle value may be reused once closed: cancel until no operation
    // can still hand it to the system. Repeated, since a read may be issued
    // just after a cancel.
    io_->Cancel(h_, nullptr);
    inUse_.AwaitIdle(std::chrono::milliseconds(50), [this] { io_->Cancel(h_, nullptr); });
    if (!CloseHandle(h_)) return winsys::LastError();
    return errs::Error();
  }

 private:
  // One overlapped read or write, waited for to its end.
  errs::Error transfer(bool write, std::uint8_t* data, DWORD len, DWORD* done) {
    *done = 0;
    event ev;
    if (ev.get() == nullptr) return winsys::LastError();
    OVERLAPPED ov{};
    ov.hEvent = ev.get();
    const BOOL started = io_->Start(h_, write, data, len, &ov);
    if (!started) {
      const DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) return failure(err);
      // Close may have cancelled just before this transfer was issued.
      if (closing_.load()) io_->Cancel(h_, &ov);
    }
    if (!io_->Finish(h_, &ov, done)) return failure(GetLastError());
    return errs::Error();
  }

  errs::Error failure(DWORD code) const {
    if (code == ERROR_OPERATION_ABORTED && closing_.load()) return MakeError(Kind::kClosed, winsys::SystemError(code));
    return winsys::SystemError(code);
  }

  errs::Error escape(DWORD func) {
    detail::InUse::Scope use(inUse_);
    if (!use) return winsys::SystemError(ERROR_INVALID_HANDLE);
    if (EscapeCommFunction(h_, func)) return errs::Error();
    // A port without modem lines (a pseudo-terminal behind Wine, some
    // adapters) has nothing to set, as on POSIX.
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_SUPPORTED) return errs::Error();
    // A refused modem-line change is reported as busy (see Kind::kBusy).
    return MakeError(Kind::kBusy, winsys::SystemError(code));
  }

  const HANDLE h_;
  const std::unique_ptr<detail::WinIo> io_;
  std::atomic<bool> closing_{false};
  detail::InUse inUse_;
};

}  // namespace

namespace detail {

std::unique_ptr<Port> NewWinPort(HANDLE h, std::unique_ptr<WinIo> io) {
  return std::make_unique<winPort>(h, std::move(io));
}

std::pair<std::unique_ptr<Port>, errs::Error> OpenDevice(const Options& opts) {
  const std::wstring path = winsys::Widen(win::DevicePath(opts.Device));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    Kind kind;
    if (win::OpenFailureKind(code, &kind)) return {nullptr, MakeError(kind)};
    return {nullptr, winsys::SystemError(code)};
  }
  auto invalid = [h] {
    CloseHandle(h);
    return std::pair<std::unique_ptr<Port>, errs::Error>{nullptr, MakeError(Kind::kInvalidPort)};
  };

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return invalid();
  win::Dcb fields;
  if (!win::BuildDcb(opts, &fields)) return invalid();
  copyDcb(fields, dcb);
  if (!SetCommState(h, &dcb)) return invalid();
  COMMTIMEOUTS ct = commTimeouts(std::chrono::nanoseconds::zero());
  if (!SetCommTimeouts(h, &ct)) return invalid();
  return {NewWinPort(h, std::make_unique<systemIo>()), errs::Error()};
}

}  // namespace detail
}  // namespace serialx
