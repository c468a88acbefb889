/*
 * Opens and reads files and looks up environment variables on Windows, with UTF-8 at the interface
 * and the wide-character API beneath. wide() converts names on their way in, and utf8() converts
 * text on its way out. A failed open or read hands its GetLastError code to systemError(), which
 * turns it into an errs::Error with readable text.
 */
#include <windows.h>

#include "cmd/orvello/pathutil.h"

namespace orvello {
namespace {

std::wstring wide(const std::string& s) {
  // MultiByteToWideChar reports a length of 0 as an error, so an empty string is answered here.
  if (s.empty()) return std::wstring();
  // This call only measures. The length is given explicitly, so n counts no terminating null and
  // the next call fills exactly n units.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string utf8(const wchar_t* w, std::size_t len) {
  if (len == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
  return s;
}

// The system's English text for a Win32 error, without the trailing line break.
errs::Error systemError(DWORD code) {
  wchar_t* msg = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  // Without an English message table the first call gives 0; language 0 then lets the system
  // choose one it has.
  if (n == 0) {
    n = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  }
  std::string text;
  if (n != 0 && msg != nullptr) {
    while (n > 0 && (msg[n - 1] == L'\n' || msg[n - 1] == L'\r')) --n;
    text = utf8(msg, n);
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate msg, and LocalFree is its matching
  // release.
  if (msg != nullptr) LocalFree(msg);
  if (text.empty()) text = "winapi error #" + std::to_string(code);
  return errs::Error::New(text, static_cast<int>(code));
}

}  // namespace

std::pair<std::unique_ptr<readFile>, errs::Error> readFile::open(const std::string& path) {
  // Backup semantics lets a directory open like a file; reading it then
  // fails, as it does elsewhere.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {nullptr, errs::Error::Wrap("open " + path, systemError(GetLastError()))};
  return {std::unique_ptr<readFile>(new readFile(reinterpret_cast<std::intptr_t>(h), path)), errs::Error()};
}

readFile::~readFile() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::pair<std::size_t, errs::Error> readFile::read(char* buf, std::size_t n) {
  // ReadFile takes a 32-bit count, so a larger n is cut to 0x40000000 and ends in a short read.
  DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buf, want, &got, nullptr)) {
    DWORD code = GetLastError();
    // A pipe whose writer has gone reads as end of file: zero bytes and no error.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {0, errs::Error()};
    return {0, errs::Error::Wrap("read " + path_, systemError(code))};
  }
  return {got, errs::Error()};
}

std::string processEnv(const char* name) {
  std::wstring key = wide(name);
  DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::wstring value(n, L'\0');
  // The measuring call counts the terminating null and this one does not: for the value "abc", n
  // goes from 4 to 3.
  n = GetEnvironmentVariableW(key.c_str(), value.data(), n);
  return utf8(value.data(), n);
}

}  // namespace orvello
