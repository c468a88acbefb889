#include "cmd/orvtool/platform.h"

namespace orvtool {

// Other POSIX systems take the Linux texts: theirs are closest.
Platform ThisPlatform() { return Platform::kLinux; }

}  // namespace orvtool
