// The program's entry: reads the command line and runs one road to its end.
#pragma once

#include <string>
#include <vector>

namespace orvello {

// Runs the program for args (the program name first, UTF-8) and ends the
// process with its exit status; never returns.
[[noreturn]] void Main(const std::vector<std::string>& args);

}  // namespace orvello
