#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "internal/fsys/file.h"
#include "internal/winsys/winsys.h"

namespace fsys {

// The narrow C library calls read names in the ANSI code page, which cannot
// hold every name: the UTF-8 name goes to the system as UTF-16.
std::pair<std::unique_ptr<InputFile>, errs::Error> InputFile::Open(const std::string& path) {
  // Backup semantics lets a directory open like a file; reading it then
  // fails, as it does elsewhere.
  HANDLE h = CreateFileW(winsys::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {nullptr, errs::Error::Wrap("open " + path, winsys::LastError(), Fault::kOpen)};
  return {std::unique_ptr<InputFile>(new InputFile(reinterpret_cast<std::intptr_t>(h), path)), errs::Error()};
}

InputFile::~InputFile() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::pair<std::size_t, errs::Error> InputFile::Read(char* buf, std::size_t n) {
  DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buf, want, &got, nullptr)) {
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {0, errs::Error()};
    return {0, errs::Error::Wrap("read " + path_, winsys::SystemError(code), Fault::kRead)};
  }
  return {got, errs::Error()};
}

std::pair<std::unique_ptr<OutputFile>, errs::Error> OutputFile::Open(const std::string& path) {
  HANDLE h = CreateFileW(winsys::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {nullptr, errs::Error::Wrap("open " + path, winsys::LastError(), Fault::kOpen)};
  return {std::unique_ptr<OutputFile>(new OutputFile(reinterpret_cast<std::intptr_t>(h), path)), errs::Error()};
}

OutputFile::~OutputFile() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

errs::Error OutputFile::Write(const char* buf, std::size_t n) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (!emptied_) {
    // The handle is still at the start: the end set there empties the file.
    // A device or a pipe has nothing to empty.
    if (GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h)) {
      return errs::Error::Wrap("write " + path_, winsys::LastError());
    }
    emptied_ = true;
  }
  while (n > 0) {
    const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD put = 0;
    if (!WriteFile(h, buf, want, &put, nullptr)) return errs::Error::Wrap("write " + path_, winsys::LastError());
    buf += put;
    n -= put;
  }
  return errs::Error();
}

}  // namespace fsys
