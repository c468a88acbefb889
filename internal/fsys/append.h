// A file that a tool adds lines to, never rewrites: the operator's command
// file that "orvtool pack -o" extends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/errs/errs.h"

namespace fsys {

class AppendFile {
 public:
  // Opens path for reading and for adding at its end, creating it if it is
  // missing. Errors read "open <path>: <system text>".
  static std::pair<std::unique_ptr<AppendFile>, errs::Error> Open(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // The whole content as it is now. Errors read "read <path>: ...".
  errs::Error ReadAll(std::string& out);

  // Adds bytes at the end, wherever the end is by then, in one system write,
  // and waits until they are on the disk. A process killed meanwhile has
  // either added all of them or none: the system does not split a write to a
  // local file for a signal. Errors read "write <path>: ..." or "sync <path>: ...".
  errs::Error Append(std::string_view bytes);

 private:
  AppendFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;
  std::string path_;
};

}  // namespace fsys
