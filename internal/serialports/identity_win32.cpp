#include "internal/serialports/identity.h"

namespace serialports {

// A COM port is a name in the device namespace, not a file: its identity is
// the name Windows opens.
std::string DeviceKey(std::string_view spec) {
  if (IsRemoteSpec(spec)) return std::string(spec);
  return NormalWindowsName(spec);
}

}  // namespace serialports
