// Test support: a fresh folder per test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// A path from UTF-8 text, and a path's UTF-8 text: the form the product's
// file helpers take on every platform.
std::filesystem::path PathOf(std::string_view utf8);
std::string UTF8(const std::filesystem::path& p);

// A relative path written with '/' in the platform's form ('\\' on Windows).
std::string Native(std::string slashPath);

// A new empty folder under the system's temporary folder whose name starts
// with `prefix`; the destructor leaves it (when entered) and removes it.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "orvello");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The folder as UTF-8 text.
  std::string Str() const { return UTF8(path_); }
  // name (UTF-8, '/' separated) inside the folder, as UTF-8 text.
  std::string Join(std::string_view name) const;

  // Writes content to name inside the folder, creating the folders on the
  // way, and returns the file's path as UTF-8 text.
  std::string Write(std::string_view name, std::string_view content) const;

  // Makes the folder the current one until the destructor.
  void Enter();

 private:
  std::filesystem::path path_;
  std::filesystem::path saved_;
};

}  // namespace testsupport
