/*
 * Replaces an existing file by filling a temporary file in the same folder and letting
 * ReplaceFileW swap it in. The target is first resolved to a full path and checked to exist and
 * not to be a directory. Failures once the temporary file exists delete it again and report the
 * Windows error code saved before that cleanup.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>

#include "cmd/orvtool/files.h"
#include "internal/winsys/winsys.h"

namespace orvtool {

namespace {

errs::Error fail(const std::string& op, const std::string& path, DWORD code) {
  return errs::Error::Wrap(op + " " + path, winsys::SystemError(code));
}

}  // namespace

errs::Error ReplaceAtomically(const std::string& path, std::string_view content) {
  // Full paths: ReplaceFileW does not take a bare file name everywhere.
  const std::wstring given = winsys::Widen(path);
  // This first call returns the length with the terminating null; the second returns it without. A
  // result that is not smaller than the buffer means the path did not fit, and resize(got) cuts
  // the null off.
  const DWORD need = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (need == 0) return fail("replace", path, GetLastError());
  std::wstring target(need, L'\0');
  const DWORD got = GetFullPathNameW(given.c_str(), need, target.data(), nullptr);
  if (got == 0 || got >= need) return fail("replace", path, GetLastError());
  target.resize(got);
  const DWORD attrs = GetFileAttributesW(target.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail("replace", path, GetLastError());
  // Wine would put the file in a folder's place.
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return fail("replace", path, ERROR_DIRECTORY);
  std::wstring folder = target;
  const std::size_t cut = folder.find_last_of(L"\\/");
  // The separator stays: for C:\a.txt the folder is C:\, whereas C: alone would mean the current
  // directory of that drive.
  folder = cut == std::wstring::npos ? L"." : folder.substr(0, cut + 1);
  wchar_t temp[MAX_PATH + 1];
  // With 0 as the unique number Windows creates the file itself, so CREATE_ALWAYS below opens an
  // existing empty file.
  if (GetTempFileNameW(folder.c_str(), L"orv", 0, temp) == 0) {
    return fail("create temporary file beside", path, GetLastError());
  }
  HANDLE h = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    DeleteFileW(temp);
    return fail("open temporary file beside", path, code);
  }
  auto abandon = [&](const std::string& op) {
    // Saved first, since CloseHandle and DeleteFileW can change the last error.
    const DWORD code = GetLastError();
    CloseHandle(h);
    DeleteFileW(temp);
    return fail(op, path, code);
  };
  for (std::size_t done = 0; done < content.size();) {
    // WriteFile counts in a DWORD, so larger content goes out in pieces of at most 1 MiB.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 20));
    DWORD wrote = 0;
    if (!WriteFile(h, content.data() + done, want, &wrote, nullptr)) return abandon("write temporary file beside");
    done += wrote;
  }
  if (!FlushFileBuffers(h)) return abandon("flush temporary file beside");
  // The handle was opened without sharing, so it must be closed before ReplaceFileW can open the
  // file.
  CloseHandle(h);
  // ReplaceFileW gives the new file the original's attributes and security
  // descriptor, so its permissions survive the fix.
  if (!ReplaceFileW(target.c_str(), temp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    const DWORD code = GetLastError();
    DeleteFileW(temp);
    return fail("replace", path, code);
  }
  return {};
}

}  // namespace orvtool
