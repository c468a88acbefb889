// printf-style formatting into a std::string.
#pragma once

#include <string>

namespace text {

#if defined(__MINGW32__)
// MinGW's C++ runtime formats with its own C99 printf, not the system one.
#define ORVELLO_PRINTF(fmt_index, first_arg) __attribute__((format(gnu_printf, fmt_index, first_arg)))
#elif defined(__GNUC__) || defined(__clang__)
#define ORVELLO_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define ORVELLO_PRINTF(fmt_index, first_arg)
#endif

std::string Sprintf(const char* fmt, ...) ORVELLO_PRINTF(1, 2);

}  // namespace text
