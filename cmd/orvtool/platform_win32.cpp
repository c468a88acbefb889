/*
 * Answers Windows wherever the portable code asks for its platform.
 */
#include "cmd/orvtool/platform.h"

namespace orvtool {

Platform ThisPlatform() { return Platform::kWindows; }

}  // namespace orvtool
