// Windows' side of the system boundary: UTF-8 text to and from the UTF-16 the
// system's wide functions take, and the system's own text for its error codes.
// Every Windows file of every program converts and explains errors here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/errs/errs.h"

namespace winsys {

// s as UTF-16; invalid UTF-8 becomes U+FFFD, as the system converts it.
std::wstring Widen(std::string_view s);

// w as UTF-8; unpaired surrogates become U+FFFD, so the result is always
// valid UTF-8.
std::string Narrow(std::wstring_view w);

// The system's text for a Win32 error code, in English where the system has
// it, without the trailing line break; Code() is the Win32 code.
errs::Error SystemError(unsigned long code);

// SystemError of the calling thread's last error.
errs::Error LastError();

}  // namespace winsys
