// Loads command files: hex text, one binary command per line, "#" comments
// echoed to the operator as they are read.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"

namespace cmdfile {

using Command = std::vector<std::uint8_t>;
using Commands = std::vector<Command>;

// Reads the file at path; comments go to `echo` (standard output in the tool).
std::pair<Commands, errs::Error> Load(const std::string& path, std::ostream& echo);

// The line loop over any byte stream.
std::pair<Commands, errs::Error> parse(std::istream& in, std::ostream& echo);

// One command line (already trimmed) to bytes.
std::pair<Command, errs::Error> decodeHexLine(std::string_view line);

}  // namespace cmdfile
