/*
 * Tells network names from local ones and reduces Windows port names to one spelling, the two
 * steps on which DeviceKey builds.
 */
#include "internal/serialports/identity.h"

namespace serialports {

bool IsRemoteDevice(std::string_view name) {
  const auto sep = name.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (const char c : name.substr(0, sep)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string NormalWindowsName(std::string_view name) {
  // At most one prefix is removed: "\\.\com3" becomes "com3", then "COM3".
  for (const std::string_view prefix : {std::string_view(R"(\\.\)"), std::string_view(R"(\\?\)")}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace serialports
