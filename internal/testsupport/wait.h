// Test support: waiting for another thread's effect without a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Generous: the machine is shared, and only a hang should ever reach it.
inline constexpr std::chrono::seconds kPatience{10};

// True once pred() holds, checked every millisecond; false after `limit`.
template <class Pred>
bool Eventually(Pred pred, std::chrono::steady_clock::duration limit = kPatience) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
