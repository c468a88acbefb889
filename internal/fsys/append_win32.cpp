#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "internal/fsys/append.h"
#include "internal/winsys/winsys.h"

namespace fsys {

// With FILE_APPEND_DATA and no FILE_WRITE_DATA every write goes to the end
// of the file as it is then, as O_APPEND does; others may go on writing to
// it meanwhile, as they may on POSIX.
std::pair<std::unique_ptr<AppendFile>, errs::Error> AppendFile::Open(const std::string& path) {
  HANDLE h = CreateFileW(winsys::Widen(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {nullptr, errs::Error::Wrap("open " + path, winsys::LastError())};
  return {std::unique_ptr<AppendFile>(new AppendFile(reinterpret_cast<std::intptr_t>(h), path)), errs::Error()};
}

AppendFile::~AppendFile() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

errs::Error AppendFile::ReadAll(std::string& out) {
  out.clear();
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return errs::Error::Wrap("read " + path_, winsys::LastError());
  char buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) return errs::Error::Wrap("read " + path_, winsys::LastError());
    if (got == 0) return {};
    out.append(buf, got);
  }
}

errs::Error AppendFile::Append(std::string_view bytes) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    const DWORD want = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    if (!WriteFile(h, bytes.data(), want, &put, nullptr))
      return errs::Error::Wrap("write " + path_, winsys::LastError());
    bytes.remove_prefix(put);
  }
  if (!FlushFileBuffers(h)) return errs::Error::Wrap("sync " + path_, winsys::LastError());
  return {};
}

}  // namespace fsys
