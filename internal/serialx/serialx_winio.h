// Windows only: the system calls behind the Win32 port's overlapped
// transfers, as an interface, so that tests can play a driver that completes
// short, aborts, times out or fails, which a real or emulated COM port does
// only when it pleases.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <memory>

#include "internal/serialx/serialx.h"

namespace serialx::detail {

// Each call answers as its system call does, failures through SetLastError.
class WinIo {
 public:
  virtual ~WinIo() = default;
  // ReadFile or WriteFile of len bytes at data with ov (its hEvent set).
  virtual BOOL Start(HANDLE h, bool write, std::uint8_t* data, DWORD len, OVERLAPPED* ov) = 0;
  // GetOverlappedResult, waiting for the end.
  virtual BOOL Finish(HANDLE h, OVERLAPPED* ov, DWORD* done) = 0;
  // CancelIoEx; ov null cancels every transfer on h.
  virtual void Cancel(HANDLE h, OVERLAPPED* ov) = 0;
};

// A port over the open handle h whose transfers go through io; Close cancels
// them through io and closes h.
std::unique_ptr<Port> NewWinPort(HANDLE h, std::unique_ptr<WinIo> io);

}  // namespace serialx::detail
