/*
 * Replaces and writes files through the Win32 API. A path is first made absolute and split into a
 * folder, which keeps its trailing separator, and a base name; the new content goes into a hidden
 * temporary file in that folder, is flushed, and then takes the target's name. A replacement
 * compares the target with what the caller had read shortly before the swap, while an in-place
 * write compares and writes through one handle. The temporary file is opened without sharing, so
 * its handle has to be closed before the file can be deleted, moved or swapped in.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>

#include "internal/fsys/replace.h"
#include "internal/text/format.h"
#include "internal/winsys/winsys.h"

namespace fsys {

namespace {

// The code is a parameter so that a caller can save it before its clean-up calls, or name one
// itself, as is done with ERROR_DIRECTORY for a folder.
errs::Error fail(const std::string& op, const std::string& path, DWORD code) {
  return errs::Error::Wrap(op + " " + path, winsys::SystemError(code));
}

errs::Error refuse(const std::string& why, Fault kind) { return errs::Error::New(why, kind); }

errs::Error changedSinceRead() {
  return refuse("the file changed after it was read; nothing was written", Fault::kChangedSinceRead);
}

// Rewinds first, so the handle may stand anywhere. A read that succeeds with 0 bytes is the end of
// the file.
bool readAll(HANDLE h, std::string& out) {
  out.clear();
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return false;
  char buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) return false;
    if (got == 0) return true;
    out.append(buf, got);
  }
}

// The position is set once and moves on with each write. Pieces are at most 1 MiB, which keeps the
// size within the DWORD that WriteFile takes: 2.5 MiB goes out as 1, 1 and 0.5 MiB when each piece
// is written in full.
bool writeAt(HANDLE h, std::string_view bytes, std::size_t at) {
  LARGE_INTEGER pos{};
  pos.QuadPart = static_cast<LONGLONG>(at);
  if (!SetFilePointerEx(h, pos, nullptr, FILE_BEGIN)) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, want, &wrote, nullptr)) return false;
    done += wrote;
  }
  return true;
}

// The file's content as it is now, to compare with what was read.
bool currentContent(const std::wstring& target, std::string& out) {
  // Sharing is granted in full, since an open that withheld it would fail while another program
  // has the file open for writing or deletion.
  HANDLE h = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = readAll(h, out);
  CloseHandle(h);
  return ok;
}

// A run that is still writing its temporary file holds it open without
// sharing, so only the files of runs that were killed are deleted.
void removeLeftovers(const std::wstring& folder, const std::string& base) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + winsys::Widen(ReplaceTempPrefix(base)) + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // In a do loop, continue goes to the condition, so the search still moves on to the next name.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // The search pattern only narrows the list, as its star also matches longer names;
    // IsReplaceTemp decides. A deletion that fails is passed over, which is how a live run's file
    // stays.
    if (IsReplaceTemp(base, winsys::Narrow(found.cFileName))) DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

// Takes six base-62 digits from a mix of the clock, the process and the attempt. With a seed of
// 125 and attempt 0, the digits are 125 % 62 = 1, then 125 / 62 = 2, then 1, 2, 3 and 4 from the
// added i, giving "121234". The attempt is what changes the name between tries within one clock
// tick. Uniqueness is not promised here; createTemp settles it by creating the file.
std::wstring tempName(const std::wstring& folder, const std::string& base, unsigned attempt) {
  constexpr char kAlnum[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned long long seed = (GetTickCount64() * 2654435761ULL) ^ (GetCurrentProcessId() * 40503ULL) ^
                            (attempt * 7919ULL);
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix.push_back(kAlnum[seed % 62]);
    seed = seed / 62 + attempt * 31 + static_cast<unsigned>(i);
  }
  return folder + winsys::Widen(ReplaceTempPrefix(base) + suffix);
}

// The file is opened by target, while path is the caller's spelling and serves the messages only.
errs::Error writeInPlace(const std::wstring& target, const std::string& path, std::string_view original,
                         std::string_view content) {
  if (original.size() != content.size()) {
    return refuse("an in-place write must keep the file's length", Fault::kLengthChanges);
  }
  // Others may read but not open the file for writing while this handle is held, so the comparison
  // below stays true until the last byte is written. If a program already has it open for writing,
  // the open fails.
  HANDLE h = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("open", path, GetLastError());
  std::string now;
  errs::Error err;
  if (!readAll(h, now)) {
    err = fail("read", path, GetLastError());
  } else if (now != original) {
    err = changedSinceRead();
  } else {
    // With equal lengths an offset means the same place in both texts: "abcd" to "abXd" writes one
    // byte at offset 2. A write that fails stops the loop, and the runs before it stay written.
    for (const auto& [at, n] : ChangedRuns(original, content)) {
      if (!writeAt(h, content.substr(at, n), at)) {
        err = fail("write", path, GetLastError());
        break;
      }
    }
    if (!err && !FlushFileBuffers(h)) err = fail("flush", path, GetLastError());
  }
  CloseHandle(h);
  return err;
}

// A new hidden file beside the target under a name no other file has;
// INVALID_HANDLE_VALUE with the system's error when none could be made.
HANDLE createTemp(const std::wstring& folder, const std::string& base, std::wstring& temp) {
  HANDLE h = INVALID_HANDLE_VALUE;
  // Only a name already taken is worth another try. Any other error, such as a denied folder,
  // would come back for each name, so it ends the loop at once.
  for (unsigned attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = tempName(folder, base, attempt);
    // CREATE_NEW fails on an existing name instead of opening it, so another file is never
    // overwritten. The sharing mode 0 is what keeps another run's removeLeftovers from deleting
    // this file while it is in use. The caller must close the handle and move or delete the file.
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return h;
}

// Full paths: ReplaceFileW does not take a bare file name everywhere.
errs::Error fullPath(const std::string& path, const char* verb, std::wstring& target) {
  const std::wstring given = winsys::Widen(path);
  // Asked with no buffer, the call returns the size including the final null; the second call
  // returns the length without it. For C:\a.txt that is 9 and then 8, so a result not below need
  // means the path did not fit, as when the current folder changed in between.
  const DWORD need = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (need == 0) return fail(verb, path, GetLastError());
  target.assign(need, L'\0');
  const DWORD got = GetFullPathNameW(given.c_str(), need, target.data(), nullptr);
  if (got == 0 || got >= need) return fail(verb, path, GetLastError());
  target.resize(got);
  return {};
}

}  // namespace

// The checks that need no writing come first, so a folder, a read-only file or a second hard link
// is turned down before leftovers are removed or a temporary file is made.
errs::Error ReplaceContent(const std::string& path, std::string_view original, std::string_view content,
                           const ReplaceMode& mode) {
  std::wstring target;
  if (errs::Error err = fullPath(path, "replace", target)) return err;
  const DWORD attrs = GetFileAttributesW(target.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail("replace", path, GetLastError());
  // Wine would put the file in a folder's place.
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return fail("replace", path, ERROR_DIRECTORY);
  if (attrs & FILE_ATTRIBUTE_READONLY) return refuse("the file is read-only", Fault::kReadOnlyAttribute);
  // Opened only to learn the number of links. Asking for the attributes alone, with full sharing,
  // also works while other programs have the file open.
  HANDLE probe = CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return fail("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool haveInfo = GetFileInformationByHandle(probe, &info);
  CloseHandle(probe);
  if (haveInfo && info.nNumberOfLinks > 1 && !mode.inPlace) {
    return refuse(text::Sprintf("the file has %lu hard links", static_cast<unsigned long>(info.nNumberOfLinks)),
                  Fault::kHardLinks);
  }
  const std::size_t cut = target.find_last_of(L"\\/");
  const std::wstring folder = cut == std::wstring::npos ? L".\\" : target.substr(0, cut + 1);
  const std::string base = winsys::Narrow(cut == std::wstring::npos ? target : target.substr(cut + 1));
  removeLeftovers(folder, base);
  if (mode.inPlace) return writeInPlace(target, path, original, content);

  std::wstring temp;
  const HANDLE h = createTemp(folder, base, temp);
  if (h == INVALID_HANDLE_VALUE) return fail("create temporary file beside", path, GetLastError());
  // The error passed in is built before this body runs, so its code was fetched before CloseHandle
  // and DeleteFileW could change it.
  auto abandon = [&](errs::Error err) {
    CloseHandle(h);
    DeleteFileW(temp.c_str());
    return err;
  };
  if (!writeAt(h, content, 0)) return abandon(fail("write temporary file beside", path, GetLastError()));
  if (!FlushFileBuffers(h)) return abandon(fail("flush temporary file beside", path, GetLastError()));
  // The last look before the replacement: what another program wrote since
  // the file was read would otherwise be lost.
  std::string now;
  if (!currentContent(target, now)) return abandon(fail("read", path, GetLastError()));
  if (now != original) return abandon(changedSinceRead());
  // ReplaceFileW has to open the temporary file itself, which this unshared handle would prevent.
  // From here on abandon must not be called, as it would close the handle a second time; a failure
  // below deletes the file directly.
  CloseHandle(h);
  // ReplaceFileW gives the new file the original's attributes and security
  // descriptor, owner included, so its permissions survive the fix.
  if (!ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    const DWORD code = GetLastError();
    DeleteFileW(temp.c_str());
    return fail("replace", path, code);
  }
  return {};
}

errs::Error WriteFileAtomically(const std::string& path, std::string_view content) {
  std::wstring target;
  if (errs::Error err = fullPath(path, "write", target)) return err;
  // A target without attributes is not an error here: the file may be new.
  const DWORD attrs = GetFileAttributesW(target.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail("write", path, ERROR_DIRECTORY);
  }
  const std::size_t cut = target.find_last_of(L"\\/");
  const std::wstring folder = cut == std::wstring::npos ? L".\\" : target.substr(0, cut + 1);
  const std::string base = winsys::Narrow(cut == std::wstring::npos ? target : target.substr(cut + 1));
  removeLeftovers(folder, base);
  std::wstring temp;
  const HANDLE h = createTemp(folder, base, temp);
  if (h == INVALID_HANDLE_VALUE) return fail("create temporary file beside", path, GetLastError());
  const bool written = writeAt(h, content, 0) && FlushFileBuffers(h);
  // Fetched before CloseHandle can change it, and used only when the write or the flush failed.
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (!written) {
    DeleteFileW(temp.c_str());
    return fail("write temporary file beside", path, code);
  }
  // The temporary file was hidden so that a killed run leaves nothing in
  // sight; the report is not.
  SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
  // ReplaceFileW needs a target that exists, whereas this move serves a new file and an old one
  // alike. With write-through the call returns only after the move has reached the disk.
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD moveCode = GetLastError();
    DeleteFileW(temp.c_str());
    return fail("replace", path, moveCode);
  }
  return {};
}

namespace {

// The volume and file index of an existing file, links followed.
bool fileId(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  // An access of 0 suffices to query the identity, and the backup flag is what lets a folder be
  // opened, so folders can be compared as well.
  const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

errs::Error CheckWritable(const std::string& path) {
  std::wstring target;
  if (errs::Error err = fullPath(path, "write", target)) return err;
  const DWORD attrs = GetFileAttributesW(target.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail("write", path, ERROR_DIRECTORY);
  }
  const std::size_t cut = target.find_last_of(L"\\/");
  const std::wstring folder = cut == std::wstring::npos ? L".\\" : target.substr(0, cut + 1);
  const std::string base = winsys::Narrow(cut == std::wstring::npos ? target : target.substr(cut + 1));
  std::wstring probe;
  // The probe is made by the same createTemp as the real write, so a folder that refuses it gives
  // the same error text. Leftovers of earlier runs are not touched.
  const HANDLE h = createTemp(folder, base, probe);
  if (h == INVALID_HANDLE_VALUE) return fail("create temporary file beside", path, GetLastError());
  CloseHandle(h);
  DeleteFileW(probe.c_str());
  return {};
}

bool SameFile(const std::string& a, const std::string& b) {
  std::wstring fa, fb;
  // An error converts to true, so a path that cannot be made full counts as a different file.
  if (fullPath(a, "open", fa) || fullPath(b, "open", fb)) return false;
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  const bool hasA = fileId(fa, ia);
  const bool hasB = fileId(fb, ib);
  if (hasA && hasB) {
    // A file index is unique only within its volume, so the serial number has to match along with
    // both halves of the index.
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
  }
  // Names are compared as the file system compares them: without case.
  return !hasA && !hasB &&
         CompareStringOrdinal(fa.c_str(), static_cast<int>(fa.size()), fb.c_str(), static_cast<int>(fb.size()), TRUE) ==
             CSTR_EQUAL;
}

}  // namespace fsys
