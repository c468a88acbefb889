/*
 * Asks winsys for the message of ERROR_FILE_NOT_FOUND, so expectations need no hard-coded wording.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "internal/testsupport/systext.h"
#include "internal/winsys/winsys.h"

namespace testsupport {

std::string NoSuchFileText() { return winsys::SystemError(ERROR_FILE_NOT_FOUND).Message(); }

}  // namespace testsupport
