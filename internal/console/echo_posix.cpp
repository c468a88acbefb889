#include "internal/console/echo.h"

#include <termios.h>
#include <unistd.h>

namespace console {

bool InputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

EchoOff::EchoOff() {
  termios t{};
  if (!InputIsTerminal() || ::tcgetattr(STDIN_FILENO, &t) != 0) return;
  saved_ = t.c_lflag;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  t.c_lflag |= ECHONL;  // the line end still shows, so the next line starts clean
  changed_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0;
}

EchoOff::~EchoOff() {
  termios t{};
  if (!changed_ || ::tcgetattr(STDIN_FILENO, &t) != 0) return;
  t.c_lflag = static_cast<tcflag_t>(saved_);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
}

}  // namespace console
