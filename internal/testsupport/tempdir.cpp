/*
 * Gives each test a folder of its own and the path conversions to use it. Names come in and go out
 * as UTF-8 text and are std::filesystem paths in between. Enter remembers the earlier working
 * directory, and the destructor returns there before it deletes the folder.
 */
#include "internal/testsupport/tempdir.h"

#include <atomic>
#include <fstream>
#include <random>
#include <system_error>

namespace testsupport {

std::filesystem::path PathOf(std::string_view utf8) {
  // A std::u8string makes the path read the bytes as UTF-8; a plain std::string would be read in
  // the native narrow encoding, on Windows a code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string UTF8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string Native(std::string slashPath) {
  for (char& c : slashPath) {
    if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
  }
  return slashPath;
}

TempDir::TempDir(std::string_view prefix) {
  // Test binaries run side by side (ctest -j, several worktrees): the name
  // takes a random part as well as a count.
  static std::atomic<unsigned> count{0};
  std::random_device rd;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / PathOf(std::string(prefix) + "-" + std::to_string(rd()) + "-" + std::to_string(count++));
    std::error_code ec;
    // False without an error means the name is taken, so the loop draws another; a real failure
    // throws.
    if (std::filesystem::create_directory(path_, ec)) return;
    if (ec) throw std::filesystem::filesystem_error("create a test folder", path_, ec);
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Leave first: Windows does not delete a process's current folder. The error_code overloads keep
  // failures from throwing out of the destructor.
  if (!saved_.empty()) std::filesystem::current_path(saved_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(std::string_view name) const { return UTF8((path_ / PathOf(name)).lexically_normal()); }

std::string TempDir::Write(std::string_view name, std::string_view content) const {
  const std::filesystem::path p = (path_ / PathOf(name)).lexically_normal();
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the content is written out before
  // the path is returned.
  std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  return UTF8(p);
}

void TempDir::Enter() {
  // Only the first Enter records the folder; a second would otherwise save the test folder itself.
  if (saved_.empty()) saved_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
}

}  // namespace testsupport
