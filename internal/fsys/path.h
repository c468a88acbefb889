// Paths as UTF-8 text on every platform: cleaning, joining and naming are
// purely lexical, so Windows rules can be applied (and tested) anywhere.
#pragma once

#include <string>
#include <string_view>

namespace fsys {

// The platform's path separator: '\\' on Windows, '/' elsewhere.
extern const char kPathSeparator;

// The shortest lexically equivalent path: repeated separators, "." elements
// and ".." elements that follow a real element are removed, a rooted path
// drops leading "..", and the empty result is ".". With '\\' as separator
// '/' also separates, volume names ("C:", "\\host\share") are kept, and
// every '/' comes back as '\\'.
std::string CleanPath(std::string_view path, char sep = kPathSeparator);

// The non-empty elements joined with the separator, then cleaned; "" when
// all are empty.
std::string JoinPath(std::string_view dir, std::string_view name, char sep = kPathSeparator);

// The last element of path, trailing separators ignored: "." for "", the
// separator alone for a path made only of separators (or only a volume name).
std::string BaseName(std::string_view path, char sep = kPathSeparator);

// The extension of the last element: from its last '.' on, or "".
std::string Extension(std::string_view path, char sep = kPathSeparator);

}  // namespace fsys
