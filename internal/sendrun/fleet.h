// `send -devices FILE`: a fleet of receivers, one device per line (any -d
// form), an optional name after it, `#` comments; and the open-file limit a
// batch of that size needs, checked before anything is sent.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"

namespace sendrun {

struct FleetDevice {
  std::string device;
  std::string name;  // empty when the line gives none
};

// Reads a fleet file's text: blank lines and text from `#` on are left out;
// a name may not follow a selector (serial:, usb:, a pattern), which may
// stand for several ports. Errors name the file and line.
std::pair<std::vector<FleetDevice>, errs::Error> ParseFleet(std::string_view text, const std::string& path);

// ParseFleet of the file at path.
std::pair<std::vector<FleetDevice>, errs::Error> LoadFleet(const std::string& path);

// "tcp://10.0.3.7:4001 roof-north", or the device alone when it has no name.
std::string DeviceLabel(const std::string& device, const std::map<std::string, std::string>& names);

// Open files a batch of n devices may hold at once: each local port with its
// wake-up pair or each connection, the report and the process's own.
std::size_t FilesNeeded(std::size_t devices);

// Raises the process's open-file limit to `need` where the system lets it,
// else an error naming the limit and what would lift it. Called before the
// batch's threads start: it also makes room for `need` descriptors at once.
errs::Error EnsureOpenFiles(std::size_t need);

// What EnsureOpenFiles does, where it can, without an error: for a process
// that has one thread yet, whose descriptor table then grows without waiting
// for others.
void ReserveOpenFiles(std::size_t need);

}  // namespace sendrun
