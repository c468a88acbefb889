/*
 * Turns port enums and USB identities into operator text and puts port lists into their display
 * order. The text functions are independent lookups, with a fallback after each switch for values
 * no case returns. Sort compares placeholder state, then kind, then calls NaturalLess on the
 * device names, which walks both names together and treats digit runs as numbers.
 */
#include "internal/serialports/serialports.h"

#include <algorithm>
#include <cstdio>

namespace serialports {

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kUSB:
      return "usb";
    case Kind::kUART:
      return "uart";
    case Kind::kBluetooth:
      return "bluetooth";
    case Kind::kVirtual:
      return "virtual";
    case Kind::kOther:
      break;
  }
  return "other";
}

std::string_view AccessName(Access a) {
  switch (a) {
    case Access::kOk:
      return "ok";
    case Access::kNoPermission:
    case Access::kOwnerOnly:
      return "no permission";
    case Access::kNoNode:
      return "no device node";
    case Access::kUnknown:
      break;
  }
  return "unknown";
}

std::string_view AccessHint(Access a) {
  switch (a) {
    case Access::kNoPermission:
      return "no permission: add your user to the group that owns it (dialout on Debian)";
    case Access::kOwnerOnly:
      return "no permission: only the device's owner may open it, so joining its group would not help; "
             "run as that user, or have a udev rule give the port to a group you are in "
             "(GROUP=\"dialout\", MODE=\"0660\") and join that group";
    case Access::kNoNode:
      return "no device node: the kernel has the port but /dev lacks it (is udev running?)";
    case Access::kOk:
    case Access::kUnknown:
      break;
  }
  return "";
}

std::string FormatUSBIds(const USBIds& ids) {
  char buf[16];
  // Four digits, a colon, four digits and the terminator take 10 of the 16 bytes; zero padding
  // turns 0x0403 into "0403".
  std::snprintf(buf, sizeof buf, "%04x:%04x", ids.vid, ids.pid);
  return buf;
}

std::string FormatUSBIds(const std::optional<USBIds>& ids) { return ids ? FormatUSBIds(*ids) : ""; }

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Compare the runs by value: skip leading zeros, then the longer run is
      // larger, then digit by digit. Equal values fall through to the rest.
      std::size_t ei = i, ej = j;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      // The last digit is kept even when it is zero, so "000" becomes "0" and never an empty run.
      // No number is built, so long runs cannot overflow.
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      const std::string_view ra = a.substr(si, ei - si), rb = b.substr(sj, ej - sj);
      if (ra.size() != rb.size()) return ra.size() < rb.size();
      // With equal lengths, the text order of digits is their numeric order.
      if (ra != rb) return ra < rb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // At least one name is used up here, so the one with nothing left sorts first: "COM" before
  // "COM1".
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // equal by value ("COM01" and "COM1"): any fixed order
}

void Sort(std::vector<Port>& ports) {
  std::stable_sort(ports.begin(), ports.end(), [](const Port& x, const Port& y) {
    // True only when y is the placeholder, so a real port precedes a reserved one whatever their
    // kinds.
    if (x.placeholder != y.placeholder) return y.placeholder;
    if (x.kind != y.kind) return x.kind < y.kind;
    return NaturalLess(x.device, y.device);
  });
}

}  // namespace serialports
