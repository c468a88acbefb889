/*
 * Picks the one locale value that counts and searches it, ignoring case, for either spelling of
 * UTF-8.
 */
#include "internal/termview/display.h"

#include <cctype>
#include <string>
#include <string_view>

namespace termview {

namespace {

bool namesUTF8(std::string_view v) {
  std::string lower;
  for (char c : v) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace

bool LocaleIsUTF8(const char* lcAll, const char* lcCtype, const char* lang) {
  for (const char* v : {lcAll, lcCtype, lang}) {
    // Returns even on a mismatch: an LC_ALL of "C" hides a UTF-8 LANG.
    if (v != nullptr && *v != '\0') return namesUTF8(v);
  }
  return false;
}

}  // namespace termview
