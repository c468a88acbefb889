// What the process was given: its arguments and its environment, as UTF-8 on
// every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace proc {

// The process arguments, the program name first. POSIX passes argv's bytes
// on unchanged (file names need not be UTF-8); Windows splits its UTF-16
// command line again, since the C runtime's argv loses characters outside
// the ANSI code page.
std::vector<std::string> processArgs(int argc, char** argv);

// The process environment's value of name, "" when unset.
std::string processEnv(const char* name);

// Splits a command line (as UTF-8) the way the Windows system splitter does:
// the program name runs to the first blank or tab, or between two quotes,
// without escapes; after it, blanks and tabs separate arguments, quotes group
// them, 2n backslashes before a quote stand for n and the quote groups,
// 2n+1 stand for n and a literal quote, other backslashes are literal, and
// two quotes inside a group give one literal quote and end the group.
std::vector<std::string> splitCommandLine(std::string_view line);

}  // namespace proc
