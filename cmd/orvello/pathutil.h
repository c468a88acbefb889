// File-system and environment helpers for the menu and its texts. Paths are
// UTF-8 text on every platform; cleaning and joining are purely lexical.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"

namespace orvello {

// The platform's path separator: '\\' on Windows, '/' elsewhere.
extern const char kPathSeparator;

// The shortest lexically equivalent path: repeated separators, "." elements
// and ".." elements that follow a real element are removed, a rooted path
// drops leading "..", and the empty result is ".". With '\\' as separator
// '/' also separates, volume names ("C:", "\\host\share") are kept, and
// every '/' comes back as '\\'.
std::string cleanPath(std::string_view path, char sep = kPathSeparator);

// The non-empty elements joined with the separator, then cleaned; "" when
// all are empty.
std::string joinPath(std::string_view dir, std::string_view name, char sep = kPathSeparator);

// The last element of path, trailing separators ignored: "." for "", the
// separator alone for a path made only of separators.
std::string baseName(std::string_view path, char sep = kPathSeparator);

// The extension of the last element: from its last '.' on, or "".
std::string extension(std::string_view path, char sep = kPathSeparator);

struct dirEntry {
  std::string name;
  // True for a real directory; a link is not followed, so a link to a
  // directory is not one.
  bool isDir = false;
};

// The entries of dir except "." and "..", sorted by name in byte order. On a
// failure part-way the entries read so far come with the error.
std::pair<std::vector<dirEntry>, errs::Error> readDir(const std::string& dir);

enum class pathKind { unreadable, directory, other };

// What path names, links followed; unreadable when its status cannot be
// read (missing, dangling link, no permission on a parent).
pathKind statPath(const std::string& path);

// A file opened for reading, closed by its destructor.
class readFile {
 public:
  // Errors read "open <path>: <system text>".
  static std::pair<std::unique_ptr<readFile>, errs::Error> open(const std::string& path);
  ~readFile();
  readFile(const readFile&) = delete;
  readFile& operator=(const readFile&) = delete;

  // Up to n bytes; a count of 0 with no error is the end of the file.
  // Errors read "read <path>: <system text>".
  std::pair<std::size_t, errs::Error> read(char* buf, std::size_t n);

 private:
  readFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;
  std::string path_;
};

// The process environment's value of name as UTF-8, "" when unset.
std::string processEnv(const char* name);

}  // namespace orvello
