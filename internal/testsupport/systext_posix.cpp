/*
 * Returns a fixed lowercase literal; the system is not asked.
 */
#include "internal/testsupport/systext.h"

namespace testsupport {

std::string NoSuchFileText() { return "no such file or directory"; }

}  // namespace testsupport
