// Which system this build runs on, for the few texts and defaults that
// follow it (line ends of a new file, the order of hints). Each platform
// file answers; what follows from the answer is decided in portable code.
#pragma once

namespace orvtool {

enum class Platform { kLinux, kWindows };

Platform ThisPlatform();

}  // namespace orvtool
