#include "internal/serialports/select.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace serialports {
namespace {

constexpr std::string_view kSerialPrefix = "serial:";
constexpr std::string_view kUSBPrefix = "usb:";

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool hasGlob(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A Windows port name ("COM3") has no folder; Windows compares such names
// without regard to case, so the pattern does too.
bool isWindowsName(std::string_view name) { return name.find_first_of("/\\") == std::string_view::npos; }

bool sameDevice(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (!isWindowsName(a) || !isWindowsName(b)) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Where the bracket expression starting at pat[i] == '[' ends (the index of
// its ']'), or npos when it is never closed. A ']' right after the opening
// (or after its '!' / '^') is a member, as in shells.
std::size_t bracketEnd(std::string_view pat, std::size_t i) {
  std::size_t j = i + 1;
  if (j < pat.size() && (pat[j] == '!' || pat[j] == '^')) ++j;
  if (j < pat.size() && pat[j] == ']') ++j;
  while (j < pat.size() && pat[j] != ']') ++j;
  return j < pat.size() ? j : std::string_view::npos;
}

bool bracketMatches(std::string_view set, char c, bool fold) {
  bool negate = false;
  std::size_t i = 0;
  if (!set.empty() && (set[0] == '!' || set[0] == '^')) {
    negate = true;
    i = 1;
  }
  if (fold) c = lower(c);
  bool hit = false;
  while (i < set.size()) {
    char lo = set[i];
    char hi = lo;
    if (i + 2 < set.size() && set[i + 1] == '-') {
      hi = set[i + 2];
      i += 3;
    } else {
      i += 1;
    }
    if (fold) {
      lo = lower(lo);
      hi = lower(hi);
    }
    if (lo <= c && c <= hi) hit = true;
  }
  return hit != negate;
}

// Shell-style matching: '*' and '?' stop at '/', as a shell's would, so
// "/dev/ttyUSB*" names ports and not what lies in folders below.
// Backtracking on the last '*' only keeps it linear in practice.
bool globMatch(std::string_view pat, std::string_view name, bool fold) {
  std::size_t p = 0, n = 0;
  std::optional<std::size_t> starP, starN;
  while (n < name.size()) {
    if (p < pat.size()) {
      const char pc = pat[p];
      if (pc == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      if (pc == '?' && name[n] != '/') {
        ++p;
        ++n;
        continue;
      }
      if (pc == '[') {
        const std::size_t end = bracketEnd(pat, p);
        if (end != std::string_view::npos && name[n] != '/' &&
            bracketMatches(pat.substr(p + 1, end - p - 1), name[n], fold)) {
          p = end + 1;
          ++n;
          continue;
        }
      } else if (pc != '?' && (fold ? lower(pc) == lower(name[n]) : pc == name[n])) {
        ++p;
        ++n;
        continue;
      }
    }
    // Let the last '*' take one more character, unless that would cross a '/'.
    if (starP && name[*starN] != '/') {
      p = *starP;
      n = ++*starN;
      continue;
    }
    return false;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

bool globSelects(std::string_view pat, const Port& port) {
  const bool bare = pat.find('/') == std::string_view::npos;
  auto matches = [&](std::string_view name) {
    if (name.empty()) return false;
    if (globMatch(pat, name, isWindowsName(name))) return true;
    // A pattern without a folder names ports the way `ls /dev` shows them.
    return bare && !isWindowsName(name) && globMatch(pat, baseName(name), false);
  };
  return matches(port.device) || matches(port.byId);
}

std::optional<std::uint16_t> parseHex16(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (const char c : s) {
    const char l = lower(c);
    unsigned d = 0;
    if (l >= '0' && l <= '9') {
      d = static_cast<unsigned>(l - '0');
    } else if (l >= 'a' && l <= 'f') {
      d = static_cast<unsigned>(l - 'a' + 10);
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
  }
  return static_cast<std::uint16_t>(v);
}

std::optional<USBIds> parseUSB(std::string_view ids) {
  const auto colon = ids.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto vid = parseHex16(ids.substr(0, colon));
  const auto pid = parseHex16(ids.substr(colon + 1));
  if (!vid || !pid) return std::nullopt;
  return USBIds{*vid, *pid};
}

// The candidates an operator could have meant, for the error that finds
// none; with what the selector looked at, so a typo shows.
std::string describeListed(const std::vector<Port>& listed, std::string_view value) {
  std::string out;
  for (const Port& p : listed) {
    if (p.placeholder) continue;
    if (!out.empty()) out += ", ";
    out += p.device;
    if (hasPrefix(value, kSerialPrefix) && !p.serial.empty()) out += " serial " + p.serial;
    if (hasPrefix(value, kUSBPrefix) && p.usb) out += " usb " + FormatUSBIds(*p.usb);
  }
  return out.empty() ? "no ports listed" : "ports: " + out;
}

}  // namespace

bool IsSelector(std::string_view value) {
  // A device server's address (tcp://[::1]:4001) is opened as given.
  if (value.find("://") != std::string_view::npos) return false;
  return hasPrefix(value, kSerialPrefix) || hasPrefix(value, kUSBPrefix) || hasGlob(value);
}

std::pair<std::vector<Port>, errs::Error> Select(std::string_view value, const std::vector<Port>& listed) {
  const std::string quoted(value);
  std::vector<Port> out;
  if (!IsSelector(value)) {
    for (const Port& p : listed) {
      if (sameDevice(value, p.device)) return {{p}, errs::Error()};
    }
    Port p;
    p.device = quoted;
    return {{p}, errs::Error()};
  }

  if (hasPrefix(value, kSerialPrefix)) {
    const std::string_view serial = value.substr(kSerialPrefix.size());
    if (serial.empty()) return {{}, errs::Error::New(quoted + " names no serial number (serial:SN)")};
    for (const Port& p : listed) {
      if (!p.placeholder && p.serial == serial) out.push_back(p);
    }
  } else if (hasPrefix(value, kUSBPrefix)) {
    const auto ids = parseUSB(value.substr(kUSBPrefix.size()));
    if (!ids) return {{}, errs::Error::New(quoted + " is no USB identity: want usb:VID:PID in hex (usb:0403:6001)")};
    for (const Port& p : listed) {
      if (!p.placeholder && p.usb && p.usb->vid == ids->vid && p.usb->pid == ids->pid) out.push_back(p);
    }
  } else {
    for (std::size_t i = value.find('['); i != std::string_view::npos; i = value.find('[', i + 1)) {
      const std::size_t end = bracketEnd(value, i);
      if (end == std::string_view::npos) return {{}, errs::Error::New(quoted + " has a '[' without its ']'")};
      i = end;
    }
    for (const Port& p : listed) {
      if (!p.placeholder && globSelects(value, p)) out.push_back(p);
    }
  }
  if (out.empty()) return {{}, errs::Error::New(quoted + " matches no port (" + describeListed(listed, value) + ")")};
  return {out, errs::Error()};
}

}  // namespace serialports
