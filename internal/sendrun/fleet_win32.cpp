#include "internal/sendrun/fleet.h"

namespace sendrun {

// Windows counts handles per process in the millions; there is no limit to raise.
errs::Error EnsureOpenFiles(std::size_t) { return errs::Error(); }

void ReserveOpenFiles(std::size_t) {}

}  // namespace sendrun
