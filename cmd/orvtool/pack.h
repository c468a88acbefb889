// orvtool pack's decisions about the file that "-o" adds to, apart from the
// file itself so that both platforms' choices are tested anywhere.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/orvtool/platform.h"
#include "internal/errs/errs.h"

namespace orvtool {

// The line end of lines added to a file that holds `existing`: the one its
// first line ends with; for a file with no line end yet, the platform's own
// (CR LF on Windows, where Notepad and older tools expect it, else LF).
std::string_view LineEndFor(std::string_view existing, Platform platform);

// The bytes that add `lines` to a file holding `existing`, each ended by
// the file's line end, on a line of their own. Refused when they would mix
// encodings: the file is UTF-16 or has a byte-order mark, or it is in a
// legacy code page and the lines are not plain ASCII.
std::pair<std::string, errs::Error> AppendedLines(std::string_view existing, const std::vector<std::string>& lines,
                                                  Platform platform);

}  // namespace orvtool
