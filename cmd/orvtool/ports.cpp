#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/ports.h"
#include "internal/report/jsonout.h"
#include "internal/serialports/serialports.h"
#include "internal/text/quote.h"

namespace orvtool {
namespace {

using serialports::Port;

// What an operator checks when no port shows up, most likely first, each
// with what to do on either system.
struct noPortHint {
  const char* question;
  const char* onLinux;  // nullptr: nothing particular to Linux
  const char* onWindows;
};
constexpr noPortHint kNoPortHints[] = {
    {"is the adapter's driver installed?", "run dmesg right after plugging it in",
     "look for it in Device Manager under Ports (COM & LPT) or Other devices"},
    {"is the cable plugged in at both ends, and does it carry data (some USB cables only charge)?", nullptr, nullptr},
    {"may you open it?", "add your user to the group that owns the port (dialout on Debian) and log in again", nullptr},
};

// Names come from the device itself (USB strings) and from drivers: control
// characters in them would act on the operator's terminal, so such a name is
// shown quoted and escaped, as scan shows a receiver's texts; a plain name
// stays as it is.
std::string shown(const std::string& s) {
  const std::string q = text::Quote(s);
  return q.size() == s.size() + 2 && q.compare(1, s.size(), s) == 0 ? s : q;
}

// JSON escapes control characters itself, but a consumer that prints a
// decoded value would pass them on; a name with none stays as it is, and
// bytes that are not UTF-8 are left to the document's replacement.
bool hasControl(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 controls, U+0080 to U+009F, encoded.
    if (c == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0x80) return true;
  }
  return false;
}

std::string usbText(const Port& p) { return serialports::FormatUSBIds(p.usb); }

// The system's name for the port: Windows' friendly name, else the USB
// maker and product, else what the driver says it is.
std::string describe(const Port& p) {
  if (p.usb && !p.product.empty() && p.description == p.product) {
    return p.manufacturer.empty() ? p.product : p.manufacturer + " " + p.product;
  }
  return p.description;
}

std::string accessText(const Port& p) {
  return p.access == serialports::Access::kUnknown ? "" : std::string(serialports::AccessName(p.access));
}

// Aligned columns; a column that is empty in every row is left out. The last
// column is not padded, so wide characters in it (localised Windows names)
// never shift the others.
void printTable(std::ostream& out, const std::vector<Port>& ports) {
  const std::vector<std::string> header = {"PORT",   "DEVICE", "TYPE",   "USB ID",     "IF",
                                           "SERIAL", "DRIVER", "ACCESS", "DESCRIPTION"};
  std::vector<std::vector<std::string>> rows;
  for (const Port& p : ports) {
    const bool stable = !p.byId.empty();
    rows.push_back({shown(stable ? p.byId : p.device), stable ? shown(p.device) : "",
                    std::string(serialports::KindName(p.kind)), usbText(p), shown(p.interface), shown(p.serial),
                    shown(p.driver), accessText(p), shown(describe(p))});
  }
  std::vector<std::size_t> shown;
  std::vector<std::size_t> width(header.size(), 0);
  for (std::size_t c = 0; c < header.size(); ++c) {
    bool any = false;
    for (const auto& r : rows) {
      any = any || !r[c].empty();
      width[c] = std::max(width[c], r[c].size());
    }
    if (any) {
      shown.push_back(c);
      width[c] = std::max(width[c], header[c].size());
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string s;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const std::size_t c = shown[i];
      s += cells[c];
      if (i + 1 < shown.size()) s.append(width[c] - cells[c].size() + 2, ' ');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    out << s << '\n';
  };
  line(header);
  for (const auto& r : rows) line(r);
}

nlohmann::json orNull(const std::string& s) { return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s); }
nlohmann::json shownOrNull(const std::string& s) { return orNull(hasControl(s) ? text::Quote(s) : s); }

nlohmann::json toJSON(const Port& p) {
  nlohmann::json j;
  j["port"] = hasControl(p.device) ? text::Quote(p.device) : p.device;
  j["by_id"] = shownOrNull(p.byId);
  j["kind"] = std::string(serialports::KindName(p.kind));
  j["description"] = shownOrNull(describe(p));
  j["vid"] = p.usb ? orNull(usbText(p).substr(0, 4)) : nlohmann::json(nullptr);
  j["pid"] = p.usb ? orNull(usbText(p).substr(5)) : nlohmann::json(nullptr);
  j["manufacturer"] = shownOrNull(p.manufacturer);
  j["product"] = shownOrNull(p.product);
  j["serial"] = shownOrNull(p.serial);
  j["interface"] = shownOrNull(p.interface);
  j["driver"] = shownOrNull(p.driver);
  j["placeholder"] = p.placeholder;
  j["access"] = orNull(accessText(p));
  j["hint"] = orNull(std::string(serialports::AccessHint(p.access)));
  return j;
}

void printJSON(std::ostream& out, const std::vector<Port>& ports, std::size_t hidden) {
  nlohmann::json doc;
  doc["ports"] = nlohmann::json::array();
  for (const Port& p : ports) doc["ports"].push_back(toJSON(p));
  doc["hidden_placeholders"] = hidden;
  if (ports.empty()) {
    doc["hints"] = nlohmann::json::array();
    for (const std::string& h : NoPortHints(ThisPlatform())) doc["hints"].push_back(h);
  }
  // Names come from drivers and the registry: bytes that are not UTF-8 are
  // replaced rather than failing the whole document.
  out << report::JSONText(doc);
}

}  // namespace

std::vector<std::string> NoPortHints(Platform platform) {
  const bool windows = platform == Platform::kWindows;
  std::vector<std::string> mine, others;
  for (const noPortHint& h : kNoPortHints) {
    const char* own = windows ? h.onWindows : h.onLinux;
    const char* other = windows ? h.onLinux : h.onWindows;
    std::string text = h.question;
    if (own != nullptr) text += std::string(" ") + (windows ? "Windows: " : "Linux: ") + own;
    if (other != nullptr) {
      text += std::string(own != nullptr ? "; " : " ") + (windows ? "Linux: " : "Windows: ") + other;
    }
    // A hint that is only for the other system comes after every hint for this one.
    (own == nullptr && other != nullptr ? others : mine).push_back(text);
  }
  mine.insert(mine.end(), others.begin(), others.end());
  return mine;
}

int CmdPorts(const std::vector<std::string>& args, const Env& env) {
  bool json = false;
  bool all = false;
  CommandFlags flags("ports", "[-json] [-all]",
                     "Lists the serial ports a receiver could be on: USB ports first, then\n"
                     "on-board ones, then Bluetooth and virtual ports. Linux shows each port's\n"
                     "stable /dev/serial/by-id name first (it survives re-plugging), the USB\n"
                     "vendor and product, serial number, interface and driver, and whether you\n"
                     "may open it. Exit status 1 when no port is found or the list could not\n"
                     "be read.\n");
  flags.Bool(&all, "all", "also list the serial driver's reserved ports that have no UART");
  flags.Bool(&json, "json", "print the list as one JSON document");
  std::vector<std::string> pos;
  if (int st = flags.Parse(args, pos, env); st >= 0) return st;
  if (!pos.empty()) return flags.UsageError("unexpected argument \"" + pos[0] + "\"", env);

  auto [found, err] = env.list();
  if (err) {
    env.err << "orvtool ports: " << err.Message() << '\n' << std::flush;
    return kExitProblems;
  }
  std::vector<Port> ports;
  std::size_t hidden = 0;
  for (Port& p : found) {
    if (p.placeholder && !all) {
      ++hidden;
    } else {
      ports.push_back(std::move(p));
    }
  }

  if (json) {
    printJSON(env.out, ports, hidden);
  } else if (!ports.empty()) {
    printTable(env.out, ports);
    for (const Port& p : ports) {
      const std::string_view hint = serialports::AccessHint(p.access);
      if (!hint.empty()) env.out << shown(p.device) << ": " << hint << '\n';
    }
    if (hidden > 0) env.out << hidden << " reserved ports without a UART not shown (-all shows them)\n";
  } else {
    env.out << "no serial port found";
    if (hidden > 0) env.out << " (" << hidden << " reserved ports without a UART not shown; -all shows them)";
    env.out << ". Check:\n";
    for (const std::string& h : NoPortHints(ThisPlatform())) env.out << "  - " << h << '\n';
  }
  env.out << std::flush;
  return ports.empty() ? kExitProblems : kExitOK;
}

}  // namespace orvtool
