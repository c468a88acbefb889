// Opening a command file by its UTF-8 name on each platform.
#pragma once

#include <cstdio>
#include <string>

namespace cmdfile::detail {

// The file opened for binary reading, or nullptr with errno set.
std::FILE* openForReading(const std::string& path);

}  // namespace cmdfile::detail
