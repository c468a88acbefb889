// Detached tasks' threads on their way out, awaited before the process ends.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mutex>
#include <vector>

#include "cmd/orvello/tasks.h"

namespace orvello {
namespace {

struct endingThreads {
  std::mutex mu;
  std::vector<HANDLE> list;
};

// Never destroyed: a task may note itself while the process is ending.
endingThreads& ending() {
  static endingThreads* e = new endingThreads();
  return *e;
}

// A task that has reported has only to return: the bound only matters when
// it cannot.
constexpr DWORD kTaskEndMillis = 2000;

}  // namespace

void noteTaskEnding() {
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0)) {
    return;
  }
  endingThreads& e = ending();
  std::lock_guard<std::mutex> lk(e.mu);
  e.list.push_back(self);
}

void awaitEndingTasks() {
  std::vector<HANDLE> list;
  {
    endingThreads& e = ending();
    std::lock_guard<std::mutex> lk(e.mu);
    list.swap(e.list);
  }
  const ULONGLONG deadline = GetTickCount64() + kTaskEndMillis;
  for (HANDLE h : list) {
    const ULONGLONG now = GetTickCount64();
    WaitForSingleObject(h, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    CloseHandle(h);
  }
}

}  // namespace orvello
