// Console control events reach the sources through a handler routine, which
// Windows runs on a thread of its own, so it may cancel directly.

#include <mutex>
#include <vector>

#include "internal/stop/capture.h"
#include "internal/stop/console_win32.h"

namespace stop::detail {
namespace {

// Handler threads of Ctrl+C and Ctrl+Break, until removeCapture has seen them
// end. A process that ends while such a thread is still on its way out may be
// killed instead of ending with its own status (Wine does that).
struct handlerThread {
  HANDLE handle;
  DWORD id;
};

struct handlerThreads {
  std::mutex mu;
  std::vector<handlerThread> list;
};

// Never destroyed: a handler may run while the process is ending.
handlerThreads& handlers() {
  static handlerThreads* h = new handlerThreads();
  return *h;
}

void noteHandlerThread() {
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0)) {
    return;
  }
  handlerThreads& h = handlers();
  std::lock_guard<std::mutex> lk(h.mu);
  h.list.push_back({self, GetCurrentThreadId()});
}

// Bounded: a waker that never returns must not keep the process from ending.
constexpr DWORD kHandlerEndMillis = 2000;

void awaitHandlerThreads() {
  std::vector<handlerThread> list;
  {
    handlerThreads& h = handlers();
    std::lock_guard<std::mutex> lk(h.mu);
    list.swap(h.list);
  }
  const ULONGLONG deadline = GetTickCount64() + kHandlerEndMillis;
  for (const handlerThread& t : list) {
    // A caller that ran the handler itself cannot wait for its own end.
    if (t.id != GetCurrentThreadId()) {
      const ULONGLONG now = GetTickCount64();
      WaitForSingleObject(t.handle, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    }
    CloseHandle(t.handle);
  }
}

}  // namespace

BOOL WINAPI consoleHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // Noted before the cancel, so the run cannot reach removeCapture
      // without knowing of this thread.
      noteHandlerThread();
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

void removeCapture() {
  SetConsoleCtrlHandler(consoleHandler, FALSE);
  awaitHandlerThreads();
}

// Closing the console already cancels every capturing source.
errs::Error installHangUpCapture() { return errs::Error(); }
void removeHangUpCapture() {}

}  // namespace stop::detail
