/*
 * Turns the strings Windows keeps about a port into a Port, without calling Windows itself.
 * FromDevice is where the pieces meet: the first part of the instance ID picks the kind, and for a
 * USB kind the parsers pull vendor, product, interface and serial number out of the IDs. They rest
 * on one search for a labelled value. No state is kept between calls, and a part that cannot be
 * read stays empty while the rest of the Port is still filled.
 */
#include "internal/serialports/serialports_winids.h"

#include <charconv>

namespace serialports::win {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

bool isSep(char c) { return c == '\\' || c == '&' || c == '+'; }

// The text after "KEY_" up to the next separator, where KEY_ starts a
// field (begins the ID or follows a separator); case-insensitive.
std::optional<std::string_view> field(std::string_view id, std::string_view key) {
  // The search runs on an upper-case copy, so key must be upper case too. The result is a view
  // into id itself: it keeps the original case and must not outlive that text.
  const std::string up = upperCopy(id);
  for (std::size_t at = up.find(key); at != std::string::npos; at = up.find(key, at + 1)) {
    if (at != 0 && !isSep(up[at - 1])) continue;
    std::size_t end = at + key.size();
    while (end < id.size() && !isSep(id[end])) ++end;
    return id.substr(at + key.size(), end - at - key.size());
  }
  return std::nullopt;
}

std::optional<std::uint16_t> hex16(std::optional<std::string_view> s) {
  // Exactly four digits keep the value within 16 bits. The end check below rejects text such as
  // "12G4", where from_chars stops at the G without an error.
  if (!s || s->size() != 4) return std::nullopt;
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v, 16);
  if (ec != std::errc() || end != s->data() + s->size()) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// The bus that enumerated the device: the instance ID's first part.
std::string enumerator(std::string_view instanceId) { return upperCopy(instanceId.substr(0, instanceId.find('\\'))); }

Kind kindOf(const std::string& bus) {
  if (bus == "USB" || bus == "FTDIBUS") return Kind::kUSB;
  if (bus == "BTHENUM" || bus == "BTHMODEM") return Kind::kBluetooth;
  if (bus == "ACPI" || bus == "PCI" || bus == "PNP" || bus.rfind("*PNP", 0) == 0) return Kind::kUART;
  // Tested before the fallback, so a missing instance ID does not count as a virtual port.
  if (bus.empty()) return Kind::kOther;
  // ROOT and the buses of null-modem and redirector drivers.
  return Kind::kVirtual;
}

}  // namespace

std::optional<USBIds> ParseUSBIds(std::string_view id) {
  const auto vid = hex16(field(id, "VID_"));
  const auto pid = hex16(field(id, "PID_"));
  if (!vid || !pid) return std::nullopt;
  return USBIds{*vid, *pid};
}

std::string ParseInterface(std::string_view id) {
  const auto mi = field(id, "MI_");
  return mi ? upperCopy(*mi) : std::string();
}

std::string SerialFromInstanceId(std::string_view instanceId) {
  const std::string bus = enumerator(instanceId);
  if (bus == "FTDIBUS") {
    // FTDIBUS\VID_0403+PID_6001+A50285BIA\0000
    const std::size_t start = instanceId.find('\\');
    if (start == std::string_view::npos) return "";
    std::string_view ids = instanceId.substr(start + 1);
    ids = ids.substr(0, ids.find('\\'));
    const std::size_t plus = ids.rfind('+');
    if (plus == std::string_view::npos) return "";
    std::string_view serial = ids.substr(plus + 1);
    // Without a serial number the last '+' stands before the product field, which must not be
    // returned as one.
    if (serial.rfind("PID_", 0) == 0 || serial.rfind("pid_", 0) == 0) return "";
    // "A50285BIA" becomes "A50285BI"; a serial number of one character is kept whole.
    if (serial.size() > 1 && upper(serial.back()) >= 'A' && upper(serial.back()) <= 'D') serial.remove_suffix(1);
    return std::string(serial);
  }
  if (bus != "USB") return "";
  const std::size_t last = instanceId.rfind('\\');
  // With a single backslash the last part is the vendor and product field, not a serial number.
  if (last == std::string_view::npos || last == instanceId.find('\\')) return "";
  const std::string_view tail = instanceId.substr(last + 1);
  if (tail.empty() || tail.find('&') != std::string_view::npos) return "";
  return std::string(tail);
}

Port FromDevice(const Device& d) {
  Port p;
  p.device = d.portName;
  p.description = d.friendlyName;
  p.manufacturer = d.manufacturer;
  p.driver = d.service;
  p.kind = kindOf(enumerator(d.instanceId));
  if (p.kind == Kind::kUSB) {
    p.usb = ParseUSBIds(d.instanceId);
    // Runs only if the instance ID lacked either number; the first hardware ID with both wins.
    for (std::size_t i = 0; !p.usb && i < d.hardwareIds.size(); ++i) p.usb = ParseUSBIds(d.hardwareIds[i]);
    p.interface = ParseInterface(d.instanceId);
    p.serial = SerialFromInstanceId(d.instanceId);
    if (p.serial.empty() && !d.parentInstanceId.empty()) p.serial = SerialFromInstanceId(d.parentInstanceId);
  }
  return p;
}

}  // namespace serialports::win
