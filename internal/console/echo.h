// Typing a secret at the terminal: standard input's echo turned off for as
// long as a guard lives, so a password read from it never shows.
#pragma once

namespace console {

// True when standard input is a terminal (a console on Windows).
bool InputIsTerminal();

class EchoOff {
 public:
  // Turns echo off when standard input is a terminal; otherwise does nothing.
  EchoOff();
  // Puts the terminal back as it was.
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool changed_ = false;
  unsigned long saved_ = 0;  // the platform's mode word, as it was
};

}  // namespace console
