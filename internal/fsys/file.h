// Files by their UTF-8 names on every platform: opening one for reading,
// listing a directory, asking what a path names. Failures carry the system's
// own text (the C library's wording on POSIX, the system message on Windows),
// so an operator reads the same cause wherever a file was refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"

namespace fsys {

// Why a file was refused, for callers that act on it: the step that failed
// (opening, reading), or what made ReplaceContent (replace.h) refuse a
// replacement, the file left as it was.
enum class Fault {
  kOpen,
  kRead,
  kChangedSinceRead,   // the file no longer holds what it held when it was read
  kLengthChanges,      // an in-place write of a content of another length
  kReadOnly,           // its permissions let nobody write it
  kReadOnlyAttribute,  // its read-only attribute is set (Windows)
  kNotPermitted,       // this user may not write it
  kHardLinks,          // several hard links, which a replacement would part
  kOwnerNotKept,       // a new file could not be given the file's owner and group
  kFolderClosed,       // its folder takes no new file, though the file may be written
};

// A file opened for reading, closed by its destructor.
class InputFile {
 public:
  // Errors read "open <path>: <system text>" (Fault::kOpen). A directory may
  // open; reading it then fails.
  static std::pair<std::unique_ptr<InputFile>, errs::Error> Open(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to n bytes; a count of 0 with no error is the end of the file.
  // Errors read "read <path>: <system text>" (Fault::kRead).
  std::pair<std::size_t, errs::Error> Read(char* buf, std::size_t n);

 private:
  InputFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;
  std::string path_;
};

// A file opened for writing that keeps what it held until the first write:
// a run that fails, or is stopped, before it has a byte to record leaves an
// existing file as it was. Each write reaches the system before it returns,
// so what was written survives the process.
class OutputFile {
 public:
  // Creates path if it is missing. Errors read "open <path>: <system text>"
  // (Fault::kOpen).
  static std::pair<std::unique_ptr<OutputFile>, errs::Error> Open(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all n bytes; the first write empties the file before it.
  // Errors read "write <path>: <system text>".
  errs::Error Write(const char* buf, std::size_t n);

 private:
  OutputFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;
  std::string path_;
  bool emptied_ = false;
};

struct DirEntry {
  std::string name;
  // True for a real directory; a link is not followed, so a link to a
  // directory is not one.
  bool isDir = false;
};

// The entries of dir except "." and "..", sorted by name in byte order. On a
// failure part-way the entries read so far come with the error.
std::pair<std::vector<DirEntry>, errs::Error> ReadDir(const std::string& dir);

enum class PathKind { kUnreadable, kDirectory, kOther };

// What path names, links followed; unreadable when its status cannot be
// read (missing, dangling link, no permission on a parent).
PathKind StatPath(const std::string& path);

}  // namespace fsys
