#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "internal/serialports/identity.h"

namespace serialports {

std::string DeviceKey(std::string_view name) {
  if (IsRemoteDevice(name)) return std::string(name);
  const std::string path(name);
  struct stat st {};
  // stat follows every symlink: a by-id name and its target meet here.
  if (::stat(path.c_str(), &st) == 0) {
    // Two nodes of one character device (a copy made with mknod) open the
    // same port.
    if (S_ISCHR(st.st_mode)) return "char:" + std::to_string(static_cast<unsigned long long>(st.st_rdev));
    return "file:" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
  }
  // A port that is not there yet fails to open under each name; "//" and
  // "/./" still name one.
  return "path:" + std::filesystem::path(path).lexically_normal().generic_string();
}

}  // namespace serialports
