// Console control events reach the sources through a handler routine, which
// Windows runs on a thread of its own, so it may cancel directly.

#include "internal/stop/capture.h"
#include "internal/stop/console_win32.h"

namespace stop::detail {

BOOL WINAPI consoleHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return cancelCaptured() ? TRUE : FALSE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (!cancelCaptured()) return FALSE;
      // The run ends the process (status 0) while this thread waits; the
      // bound only matters when it cannot.
      Sleep(kEndingGraceMillis);
      return TRUE;
    default:
      return FALSE;
  }
}

errs::Error installCapture() {
  if (!SetConsoleCtrlHandler(consoleHandler, TRUE)) {
    return errs::Error::New("SetConsoleCtrlHandler failed", static_cast<int>(GetLastError()));
  }
  return errs::Error();
}

void removeCapture() { SetConsoleCtrlHandler(consoleHandler, FALSE); }

}  // namespace stop::detail
