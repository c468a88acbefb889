// Console control events reach the sources through a handler routine, which
// Windows runs on a thread of its own.

#include <windows.h>

#include "internal/stop/capture.h"

namespace stop::detail {
namespace {

// After a close, log-off or shut-down event Windows ends the process as soon
// as the handler returns; holding it gives the run time to end on its own.
constexpr DWORD kGraceMillis = 4000;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return cancelCaptured() ? TRUE : FALSE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (!cancelCaptured()) return FALSE;
      Sleep(kGraceMillis);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

errs::Error installCapture() {
  if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    return errs::Error::New("SetConsoleCtrlHandler failed", static_cast<int>(GetLastError()));
  }
  return errs::Error();
}

void removeCapture() { SetConsoleCtrlHandler(onConsoleEvent, FALSE); }

}  // namespace stop::detail
