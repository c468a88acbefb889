#include "internal/serialports/identity.h"

namespace serialports {

// A COM port is a name in the device namespace, not a file: its identity is
// the name Windows opens.
std::string DeviceKey(std::string_view name) {
  if (IsRemoteDevice(name)) return std::string(name);
  return NormalWindowsName(name);
}

}  // namespace serialports
