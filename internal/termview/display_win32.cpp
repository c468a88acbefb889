#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "internal/termview/display.h"

namespace termview {

// Mirrors the SDK's value, which older MinGW headers lack.
constexpr DWORD kVirtualTerminalProcessing = 0x0004;

Display PrepareDisplay() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Not a console: a pipe or a file.
  if (h == NULL || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return Display::kLines;
  if ((mode & kVirtualTerminalProcessing) != 0) return Display::kScreen;
  // Consoles before Windows 10 refuse the mode: they get plain lines.
  if (!SetConsoleMode(h, mode | kVirtualTerminalProcessing)) return Display::kLines;
  return Display::kScreen;
}

TerminalSize StdoutSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return {};
  return {info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
}

// The console draws what it is given as UTF-16, but a font picked for a
// legacy code page may lack the blocks.
bool ShowsBlocks() { return GetConsoleOutputCP() == CP_UTF8; }

}  // namespace termview
