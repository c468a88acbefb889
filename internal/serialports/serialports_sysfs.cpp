#include "internal/serialports/serialports_sysfs.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace serialports::sysfs {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute's text without its line break; empty when it is missing.
std::string readAttr(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "";
  std::string s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string linkBase(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

std::optional<std::uint16_t> parseHex16(const std::string& s) {
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// The serial core's port type numbers for the UARTs a PC has; others are
// named by number.
std::string uartName(const std::string& type) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"1", "8250"},  {"2", "16450"},   {"3", "16550"}, {"4", "16550A"},
      {"6", "16650"}, {"7", "16650V2"}, {"8", "16750"}, {"10", "16C950/954"},
  };
  const auto it = names.find(type);
  return (it != names.end() ? it->second : "type " + type) + " UART";
}

// The by-id directory as device name -> stable path. udev points each link
// at "../../ttyUSB0"; only the target's last part matters, so the fixture
// trees need no device nodes. Several links to one device: the first by name.
std::map<std::string, std::string> readById(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  std::vector<fs::path> links;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) links.push_back(it->path());
  std::sort(links.begin(), links.end());
  for (const fs::path& l : links) {
    const std::string dev = linkBase(l);
    if (!dev.empty()) out.emplace(dev, l.string());
  }
  return out;
}

// Fills the USB identity when the port hangs below a USB interface: a
// usb-serial port one level below it (ttyUSB), a CDC-ACM port on it (ttyACM).
void readUSB(const fs::path& device, Port& port) {
  fs::path p = device;
  for (int depth = 0; depth < 3 && p.has_relative_path(); ++depth, p = p.parent_path()) {
    if (!present(p / "bInterfaceNumber")) continue;
    const fs::path usbDev = p.parent_path();
    const auto vid = parseHex16(readAttr(usbDev / "idVendor"));
    const auto pid = parseHex16(readAttr(usbDev / "idProduct"));
    if (!vid || !pid) return;
    port.kind = Kind::kUSB;
    port.usb = USBIds{*vid, *pid};
    port.manufacturer = readAttr(usbDev / "manufacturer");
    port.product = readAttr(usbDev / "product");
    port.serial = readAttr(usbDev / "serial");
    port.interface = readAttr(p / "bInterfaceNumber");
    port.description = port.product;
    return;
  }
}

// The driver that serves the port. Since the serial core got a bus of its own
// (serial-base), a UART's tty hangs below two devices of that bus, whose
// drivers ("port", "ctrl") say nothing: the hardware's driver sits above them.
std::string driverOf(const fs::path& device) {
  fs::path p = device;
  std::string first;
  for (int depth = 0; depth < 3 && p.has_relative_path(); ++depth, p = p.parent_path()) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(p / "driver", ec);
    if (ec) break;
    const std::string name = target.filename().string();
    if (first.empty()) first = name;
    if (target.parent_path().parent_path().filename() != "serial-base") return name;
  }
  return first;
}

errs::Error readError(const fs::path& dir, const std::error_code& ec) {
  return errs::Error::Wrap("reading " + dir.string(), errs::Error::New(ec.message(), ec.value()));
}

}  // namespace

std::pair<std::vector<Port>, errs::Error> List(const Env& env) {
  const fs::path ttyDir = fs::path(env.sysRoot) / "class" / "tty";
  std::error_code ec;
  fs::directory_iterator it(ttyDir, ec);
  if (ec) return {{}, readError(ttyDir, ec)};
  const auto byId = readById(env.byIdDir);

  std::vector<Port> ports;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string name = entry.filename().string();
    // Consoles and pseudo-terminals have no device: they are not ports.
    if (!present(entry / "device")) continue;
    std::error_code cec;
    const fs::path device = fs::canonical(entry / "device", cec);
    if (cec) continue;

    Port port;
    port.device = (fs::path(env.devDir) / name).string();
    port.driver = driverOf(device);
    if (const auto id = byId.find(name); id != byId.end()) port.byId = id->second;
    readUSB(device, port);
    // Only the serial core's ports have a type; 0 means no UART answered at
    // that address, which is how the 8250 driver's reserved ttyS ports look.
    if (const std::string type = readAttr(entry / "type"); !type.empty() && !port.usb) {
      port.kind = Kind::kUART;
      port.placeholder = type == "0";
      port.description = port.placeholder ? "reserved, no UART found" : uartName(type);
    } else if (name.rfind("rfcomm", 0) == 0) {
      port.kind = Kind::kBluetooth;
    }
    if (env.access) port.access = env.access(port.device);
    ports.push_back(std::move(port));
  }
  if (ec) return {{}, readError(ttyDir, ec)};
  return {std::move(ports), errs::Error()};
}

Access CheckAccess(const Node& node, const Identity& who) {
  if (!node.exists) return Access::kNoNode;
  if (who.uid == 0) return Access::kOk;
  unsigned bits = node.mode & 7u;
  if (who.uid == node.uid) {
    bits = (node.mode >> 6) & 7u;
  } else if (std::find(who.groups.begin(), who.groups.end(), node.gid) != who.groups.end()) {
    bits = (node.mode >> 3) & 7u;
  }
  if ((bits & 6u) == 6u) return Access::kOk;
  // Joining the group helps only when the group may read and write.
  return ((node.mode >> 3) & 6u) == 6u ? Access::kNoPermission : Access::kOwnerOnly;
}

}  // namespace serialports::sysfs
