// Test support for the fuzz targets: a broken property ends the run at once,
// which the fuzzer reports with the input that broke it.
#pragma once

#include <cstdlib>

namespace testsupport {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace testsupport
