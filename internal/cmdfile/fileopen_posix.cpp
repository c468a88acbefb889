#include "internal/cmdfile/fileopen.h"

namespace cmdfile::detail {

// Names are bytes here: they reach the system unchanged.
std::FILE* openForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

}  // namespace cmdfile::detail
