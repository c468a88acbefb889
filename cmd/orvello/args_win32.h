// How a Windows process's command line becomes its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvello {

// Splits a command line (as UTF-8) the way the system's own splitter does:
// the program name runs to the first blank or tab, or between two quotes,
// without escapes; after it, blanks and tabs separate arguments, quotes group
// them, 2n backslashes before a quote stand for n and the quote groups,
// 2n+1 stand for n and a literal quote, other backslashes are literal, and
// two quotes inside a group give one literal quote and end the group.
std::vector<std::string> splitCommandLine(std::string_view line);

}  // namespace orvello
