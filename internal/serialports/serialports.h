// The serial ports of this machine, with enough identity for an operator to
// tell a GNSS receiver's port from the others: the stable name, the USB
// vendor, product and serial number, the driver, and whether the current user
// may open it. Each platform gathers its records in its own file; ordering and
// the decisions about what a port is live here, portable and tested anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"

namespace serialports {

// What is behind a port. The order is the listing order: a receiver is most
// likely on a USB port, rarely on a Bluetooth or virtual one.
enum class Kind {
  kUSB,
  kUART,       // an on-board or plug-in UART
  kBluetooth,  // a Bluetooth serial link
  kVirtual,    // a software port (a null-modem pair, a redirector)
  kOther,
};

// "usb", "uart", "bluetooth", "virtual", "other".
std::string_view KindName(Kind k);

// Whether the current user may open the port for reading and writing.
enum class Access {
  kUnknown,  // not checked (Windows: only opening would tell)
  kOk,
  kNoPermission,  // the device node's mode and owner exclude this user
  kOwnerOnly,     // excluded too, and its group may not open it either
  kNoNode,        // the kernel knows the port but there is no device node
};

// "unknown", "ok", "no permission" (also for kOwnerOnly), "no device node".
std::string_view AccessName(Access a);

// What an operator should do about a port they may not open; empty for ports
// that need nothing.
std::string_view AccessHint(Access a);

// A USB identity: vendor and product, and where the port sits on the device.
struct USBIds {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
};

struct Port {
  std::string device;       // what to pass to orvello: "/dev/ttyUSB0", "COM3"
  std::string byId;         // a name that survives re-plugging; empty when none
  std::string description;  // the system's name for it (friendly name, product)
  Kind kind = Kind::kOther;
  std::string driver;
  std::optional<USBIds> usb;
  std::string manufacturer;
  std::string product;
  std::string serial;
  std::string interface;     // USB interface number as two hex digits ("00")
  bool placeholder = false;  // a port the driver reserves with no hardware behind it
  Access access = Access::kUnknown;
};

// "0403:6001": lower-case hex as operating systems show it.
std::string FormatUSBIds(const USBIds& ids);
// The same, or "" for a port that is not on USB.
std::string FormatUSBIds(const std::optional<USBIds>& ids);

// Orders names with embedded numbers by value: COM2 before COM10, ttyUSB2
// before ttyUSB10. Otherwise byte order.
bool NaturalLess(std::string_view a, std::string_view b);

// Likely receiver ports first (by Kind), placeholders last, then by name.
void Sort(std::vector<Port>& ports);

// The ports of this machine, placeholders included (each marked), sorted.
// Fails only when the system's list itself cannot be read.
std::pair<std::vector<Port>, errs::Error> List();

}  // namespace serialports
