// Double-quoted, escaped text as the usage messages show values.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Quotes s: printable runes kept, \a \b \f \n \r \t \v \\ \" escaped, other
// runes below U+10000 as \uXXXX and above as \UXXXXXXXX, and bytes that are not
// valid UTF-8 as \xNN (lower-case hex).
std::string Quote(std::string_view s);

}  // namespace text
