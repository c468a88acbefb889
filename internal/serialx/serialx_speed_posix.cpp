/*
 * Sets and reads the line speed as a plain number, which also covers rates without a B-constant.
 * Linux goes through the termios2 ioctls, other systems through the usual termios calls; both
 * return zero or an errno value.
 */
#include "internal/serialx/speed_posix.h"

#include <cerrno>
#include <limits>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#else
#include <termios.h>
#endif

namespace serialx::detail {

#if defined(__linux__)

int SetArbitrarySpeed(int fd, std::int64_t rate) {
  // Checked before the cast, which would cut 5000000000 down to 705032704.
  if (rate <= 0 || rate > std::numeric_limits<decltype(termios2::c_ospeed)>::max()) return EINVAL;
  termios2 t{};
  // Starting from the current settings keeps the raw mode that the caller has already set.
  if (ioctl(fd, TCGETS2, &t) < 0) return errno;
  // Input follows output (CIBAUD zero); BOTHER takes the rates from the fields.
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER;
  t.c_ispeed = static_cast<speed_t>(rate);
  t.c_ospeed = static_cast<speed_t>(rate);
  if (ioctl(fd, TCSETS2, &t) < 0) return errno;
  return 0;
}

int LineSpeed(int fd, std::int64_t* rate) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) < 0) return errno;
  *rate = t.c_ospeed;
  return 0;
}

#else

// BSD-style systems take the rate itself as the speed value.
int SetArbitrarySpeed(int fd, std::int64_t rate) {
  if (rate <= 0 || static_cast<std::uint64_t>(rate) > std::numeric_limits<speed_t>::max()) {
    return EINVAL;
  }
  termios t{};
  if (tcgetattr(fd, &t) < 0) return errno;
  if (cfsetspeed(&t, static_cast<speed_t>(rate)) < 0) return errno;
  if (tcsetattr(fd, TCSANOW, &t) < 0) return errno;
  return 0;
}

int LineSpeed(int fd, std::int64_t* rate) {
  termios t{};
  if (tcgetattr(fd, &t) < 0) return errno;
  *rate = static_cast<std::int64_t>(cfgetospeed(&t));
  return 0;
}

#endif

}  // namespace serialx::detail
