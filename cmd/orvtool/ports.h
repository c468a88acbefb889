// What orvtool ports tells an operator when no port shows up.
#pragma once

#include <string>
#include <vector>

#include "cmd/orvtool/platform.h"

namespace orvtool {

// The hints, this system's advice first: an operator at a Windows machine
// reads the Device Manager hint before the dmesg one.
std::vector<std::string> NoPortHints(Platform platform);

}  // namespace orvtool
