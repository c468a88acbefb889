// Which port a device name reaches, as the system identifies it, so that one
// port named twice (a symlink and its target, a by-id name, "//" in a path,
// "com3" and "\\.\COM3") is told apart from two ports.
#pragma once

#include <string>
#include <string_view>

namespace serialports {

// Whether the name is of a port across the network ("tcp://host:port",
// "rfc2217://..."): a scheme before "://". Such a name is not a path.
bool IsRemoteDevice(std::string_view name);

// "COM3" for "com3", "\\.\COM3" or "\\?\com3": the name Windows opens,
// without regard to case.
std::string NormalWindowsName(std::string_view name);

// A key equal for two names exactly when they reach one port. A remote name
// is its own key, unchanged. On POSIX a path that exists is keyed by the
// device it opens (a character device's number, else the file's device and
// inode), a path that does not by its lexically normal form; on Windows a
// port is keyed by its normal name.
std::string DeviceKey(std::string_view name);

}  // namespace serialports
