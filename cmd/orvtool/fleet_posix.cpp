/*
 * Makes sure the process may have `need` files open: a sufficient or unlimited soft limit is left
 * alone, a lower one is raised to exactly `need`, and otherwise an error is returned.
 */
#include <sys/resource.h>

#include <cerrno>

#include "cmd/orvtool/fleet.h"
#include "internal/text/format.h"

namespace orvtool {

errs::Error EnsureOpenFiles(std::size_t need) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return errs::FromErrno(errno);
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur >= need) return errs::Error();
  if (r.rlim_cur == RLIM_INFINITY) return errs::Error();
  // Raising the soft limit within the hard one needs no privilege: with a hard limit of 200, a
  // need of 150 is tried and 1088 goes straight to the error.
  if (r.rlim_max == RLIM_INFINITY || r.rlim_max >= need) {
    r.rlim_cur = static_cast<rlim_t>(need);
    if (::setrlimit(RLIMIT_NOFILE, &r) == 0) return errs::Error();
  }
  return errs::Error::New(text::Sprintf(
      "this batch may need %zu open files, and this process may open only %llu (hard limit %llu): raise it "
      "(ulimit -n) or use fewer devices",
      need, static_cast<unsigned long long>(r.rlim_cur), static_cast<unsigned long long>(r.rlim_max)));
}

}  // namespace orvtool
