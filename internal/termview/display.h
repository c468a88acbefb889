// How the live commands show a view that changes: redrawn in place on a
// terminal, or one line at a time in a pipe, a file or a console without
// cursor control.
#pragma once

namespace termview {

enum class Display { kScreen, kLines };

// The visible window of the terminal on standard output; 0 when unknown.
struct TerminalSize {
  int cols = 0;
  int rows = 0;
};

// Prepares standard output for the display and says which one it takes: a
// terminal that takes VT sequences gets the screen (on Windows this switches
// virtual-terminal processing on); anything else gets lines.
Display PrepareDisplay();

// Asked before each redraw, since the window may have been resized.
TerminalSize StdoutSize();

// True when standard output's console shows block characters: a UTF-8
// locale, or on Windows a console on the UTF-8 code page.
bool ShowsBlocks();

// True when the locale variables, read as the C library does (LC_ALL, then
// LC_CTYPE, then LANG; the first that is set wins), name UTF-8.
bool LocaleIsUTF8(const char* lcAll, const char* lcCtype, const char* lang);

}  // namespace termview
