#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "internal/sendrun/fleet.h"
#include "internal/text/format.h"

namespace sendrun {

namespace {

// Grows the process's descriptor table to hold `need` now. Grown by the
// devices' own opens instead, it doubles several times while their threads
// run, and each growth in a process of several threads waits for all of them
// to pass a quiet point (here about 30 ms), holding up every other open
// meanwhile: at 256 devices that put up to 60 ms before some first writes. A
// table already that large is left as it is; one that cannot grow now grows
// as before.
void reserveDescriptors(std::size_t need) {
  if (need == 0) return;
  const int any = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (any < 0) return;
  const int top = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(need - 1));
  if (top >= 0) ::close(top);
  ::close(any);
}

}  // namespace

void ReserveOpenFiles(std::size_t need) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < need) {
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < need) return;  // EnsureOpenFiles names it
    r.rlim_cur = static_cast<rlim_t>(need);
    if (::setrlimit(RLIMIT_NOFILE, &r) != 0) return;
  }
  reserveDescriptors(need);
}

errs::Error EnsureOpenFiles(std::size_t need) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return errs::FromErrno(errno);
  if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= need) {
    reserveDescriptors(need);
    return errs::Error();
  }
  if (r.rlim_max == RLIM_INFINITY || r.rlim_max >= need) {
    r.rlim_cur = static_cast<rlim_t>(need);
    if (::setrlimit(RLIMIT_NOFILE, &r) == 0) {
      reserveDescriptors(need);
      return errs::Error();
    }
  }
  return errs::Error::New(text::Sprintf(
      "this batch may need %zu open files, and this process may open only %llu (hard limit %llu): raise it "
      "(ulimit -n) or use fewer devices",
      need, static_cast<unsigned long long>(r.rlim_cur), static_cast<unsigned long long>(r.rlim_max)));
}

}  // namespace sendrun
