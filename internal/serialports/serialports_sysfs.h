// Linux's view of the serial ports, read from sysfs and /dev/serial/by-id.
// Every path is a parameter, so the tests read fixture trees laid out like
// real machines; only the access check touches the live system, through a
// function the caller passes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/serialports/serialports.h"

namespace serialports::sysfs {

struct Env {
  std::string sysRoot = "/sys";               // holds class/tty
  std::string byIdDir = "/dev/serial/by-id";  // udev's stable names; may be missing
  std::string devDir = "/dev";                // where the device nodes are
  // Whether the current user may open a device node (given as its full path).
  std::function<Access(const std::string& node)> access;
};

// Every tty with a device behind it (virtual consoles and pseudo-terminals
// have none), placeholders marked, unsorted.
std::pair<std::vector<Port>, errs::Error> List(const Env& env);

// A device node's owner and mode, as stat reports them.
struct Node {
  bool exists = false;
  unsigned mode = 0;  // permission bits
  unsigned uid = 0;
  unsigned gid = 0;
};

// The user a check is for: effective user and every group it is in.
struct Identity {
  unsigned uid = 0;
  std::vector<unsigned> groups;
};

// Read and write permission by the kernel's rules: root passes; the owner's
// bits apply to the owner, the group's to members, the others' to the rest.
// A refusal is kOwnerOnly when the group's bits would refuse as well.
Access CheckAccess(const Node& node, const Identity& who);

}  // namespace serialports::sysfs
