#include <windows.h>

#include <string>

#include "internal/console/console.h"

namespace console {
namespace {

// A console gets UTF-16 so any code page shows the text; a pipe or file gets
// the UTF-8 bytes unchanged.
bool writeHandle(DWORD which, std::string_view bytes) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    int wlen = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wlen), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), wlen);
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD done = 0;
      DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
      if (!WriteConsoleW(h, p, chunk, &done, nullptr) || done == 0) return false;
      p += done;
      left -= done;
    }
    return true;
  }
  while (!bytes.empty()) {
    DWORD done = 0;
    DWORD chunk = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(h, bytes.data(), chunk, &done, nullptr) || done == 0) return false;
    bytes.remove_prefix(done);
  }
  return true;
}

}  // namespace

bool WriteStdout(std::string_view bytes) { return writeHandle(STD_OUTPUT_HANDLE, bytes); }
bool WriteStderr(std::string_view bytes) { return writeHandle(STD_ERROR_HANDLE, bytes); }

}  // namespace console
