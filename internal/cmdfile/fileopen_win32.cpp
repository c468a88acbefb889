#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cwchar>

#include "internal/cmdfile/fileopen.h"

namespace cmdfile::detail {

// The narrow fopen reads names in the ANSI code page, which cannot hold every
// name: the UTF-8 name goes to the system as UTF-16.
std::FILE* openForReading(const std::string& path) {
  std::wstring wide;
  if (!path.empty()) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    if (n <= 0) {
      errno = ENOENT;
      return nullptr;
    }
    wide.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  }
  return _wfopen(wide.c_str(), L"rb");
}

}  // namespace cmdfile::detail
