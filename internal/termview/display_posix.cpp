#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "internal/termview/display.h"

namespace termview {

Display PrepareDisplay() {
  if (isatty(STDOUT_FILENO) == 0) return Display::kLines;
  // A terminal that declares it cannot move the cursor gets lines.
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return Display::kLines;
  return Display::kScreen;
}

TerminalSize StdoutSize() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_col, ws.ws_row};
}

bool ShowsBlocks() { return LocaleIsUTF8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")); }

}  // namespace termview
