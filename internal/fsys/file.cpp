#include "internal/fsys/file.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace fsys {
namespace {

std::filesystem::path fsPath(const std::string& utf8) {
  // The char8_t string tells the library that the bytes are UTF-8; a plain std::string would be
  // read in the platform's narrow encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Name(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

std::pair<std::vector<DirEntry>, errs::Error> ReadDir(const std::string& dir) {
  std::vector<DirEntry> entries;
  errs::Error err;
  // Path conversions may throw on names that are not valid in the other
  // encoding (Windows); such a directory counts as unreadable.
  try {
    std::error_code ec;
    std::filesystem::directory_iterator it(fsPath(dir), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::error_code typeEc;
      const auto type = it->symlink_status(typeEc).type();
      entries.push_back({utf8Name(it->path().filename()), !typeEc && type == std::filesystem::file_type::directory});
    }
    if (ec) err = errs::Error::Wrap("open " + dir, errs::Error::New(ec.message(), ec.value()));
  } catch (const std::exception& e) {
    err = errs::Error::New("open " + dir + ": " + e.what());
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return {std::move(entries), err};
}

PathKind StatPath(const std::string& path) {
  try {
    std::error_code ec;
    const auto st = std::filesystem::status(fsPath(path), ec);
    if (ec || !std::filesystem::exists(st)) return PathKind::kUnreadable;
    return std::filesystem::is_directory(st) ? PathKind::kDirectory : PathKind::kOther;
  } catch (const std::exception&) {
    return PathKind::kUnreadable;
  }
}

}  // namespace fsys
