// The pseudo-terminal the simulator sits behind.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "internal/errs/errs.h"

namespace rxsim {

struct Pty {
  int master = -1;  // non-blocking
  std::string slavePath;
};

// A new pair with the slave side in raw mode (no echo, no line editing, no
// byte translation), so binary data passes both ways unchanged. No slave fd
// stays open: the master sees a hang-up until a program opens the device.
std::pair<Pty, errs::Error> OpenPty();

// Waits up to `limit` until the program on the slave side has read every byte
// written to the master; closing the master drops whatever is still unread.
void WaitSlaveDrained(const Pty& pty, std::chrono::milliseconds limit);

// Makes `link` a symlink to target, replacing an older symlink there.
errs::Error MakeLink(const std::string& link, const std::string& target);

// Removes `link` if it still points to target.
void RemoveLink(const std::string& link, const std::string& target);

}  // namespace rxsim
