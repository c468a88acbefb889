// The release these programs belong to, for "version" output and bug reports.
// The number lives once, in the build description; a build from a git
// checkout adds what git says about the commit.
#pragma once

#include <string_view>

namespace version {

// The release number alone, e.g. "0.3.0".
std::string_view Number();

// The number followed by the git description when there is one, e.g.
// "0.3.0 (v0.2.0-14-g05a6c97-dirty)"; the number alone otherwise.
std::string_view Text();

}  // namespace version
