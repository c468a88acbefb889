// Line speeds outside the termios B-constant table. Kept apart from the main
// backend because Linux's termios2 header clashes with <termios.h>.
#pragma once

#include <cstdint>

namespace serialx::detail {

// Sets the input and output speed of the terminal fd to rate through the
// driver's arbitrary-rate interface, keeping every other setting. Returns 0 or
// the errno of the refusal.
int SetArbitrarySpeed(int fd, std::int64_t rate);

// The output speed of fd in bits per second, however it was set; 0 or an errno.
int LineSpeed(int fd, std::int64_t* rate);

}  // namespace serialx::detail
