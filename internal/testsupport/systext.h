// Test support: the system's wording of common failures as the product shows
// it, for expectations that hold on every platform.
#pragma once

#include <string>

namespace testsupport {

// The cause shown for opening a file that does not exist: the C library's
// wording on POSIX, the system message on Windows.
std::string NoSuchFileText();

}  // namespace testsupport
