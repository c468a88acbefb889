/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into errs::Error values,
 * whose message passes through Narrow.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "internal/winsys/winsys.h"

namespace winsys {

std::wstring Widen(std::string_view s) {
  if (s.empty()) return std::wstring();
  // The first call only measures; with an explicit length no terminator is counted, so n is the
  // exact size.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(std::wstring_view w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

errs::Error SystemError(unsigned long code) {
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  std::string text;
  // US English first, then 0, which lets the system choose when that language is not installed.
  for (const DWORD lang : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    wchar_t* buf = nullptr;
    // ALLOCATE_BUFFER makes the call store its own allocation's address in buf, hence the cast and
    // LocalFree.
    const DWORD n = FormatMessageW(flags, nullptr, code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (n > 0 && buf != nullptr) {
      // "Access is denied.\r\n" shrinks from 19 to 17.
      DWORD len = n;
      while (len > 0 && (buf[len - 1] == L'\r' || buf[len - 1] == L'\n')) --len;
      text = Narrow(std::wstring_view(buf, len));
      LocalFree(buf);
      break;
    }
    if (buf != nullptr) LocalFree(buf);
  }
  if (text.empty()) text = "winapi error #" + std::to_string(code);
  return errs::Error::New(std::move(text), static_cast<int>(code));
}

// Call this straight after the failure; another API call may overwrite the thread's code.
errs::Error LastError() { return SystemError(GetLastError()); }

}  // namespace winsys
