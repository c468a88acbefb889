// The parsers of Windows' device IDs in the port listing. Letter case never
// changes what an ID means; what they find stands in the ID; a port off a
// bus other than USB carries no USB identity; and an ID written from a
// vendor, product and serial number reads them back. Input: a first byte,
// even for an ID (the rest), odd for vendor, product (two bytes each) and a
// serial number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/serialports/serialports_winids.h"
#include "internal/testsupport/check.h"
#include "internal/text/format.h"

namespace {

using testsupport::Check;
namespace win = serialports::win;

std::string withCase(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool sameIds(const std::optional<serialports::USBIds>& a, const std::optional<serialports::USBIds>& b) {
  return a.has_value() == b.has_value() && (!a || (a->vid == b->vid && a->pid == b->pid));
}

void judgeId(std::string_view id) {
  const auto ids = win::ParseUSBIds(id);
  Check(sameIds(ids, win::ParseUSBIds(withCase(id, true))) && sameIds(ids, win::ParseUSBIds(withCase(id, false))));
  if (ids) {
    const std::string up = withCase(id, true);
    Check(up.find(text::Sprintf("VID_%04X", ids->vid)) != std::string::npos &&
          up.find(text::Sprintf("PID_%04X", ids->pid)) != std::string::npos);
  }
  const std::string mi = win::ParseInterface(id);
  Check(mi == win::ParseInterface(withCase(id, false)) && mi == withCase(mi, true));
  Check(withCase(id, true).find(mi) != std::string::npos);

  const std::string serial = win::SerialFromInstanceId(id);
  Check(serial.find('\\') == std::string::npos && id.find(serial) != std::string_view::npos);

  win::Device d;
  d.portName = "COM7";
  d.instanceId = std::string(id);
  d.hardwareIds = {std::string(id)};
  const serialports::Port p = win::FromDevice(d);
  Check(p.device == "COM7");
  if (p.kind != serialports::Kind::kUSB) Check(!p.usb && p.serial.empty() && p.interface.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    judgeId(rest);
    return 0;
  }
  if (rest.size() < 4) return 0;
  const auto vid = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
  const auto pid = static_cast<std::uint16_t>(data[3] << 8 | data[4]);
  const std::string serial(rest.substr(4));
  const std::string id = text::Sprintf("USB\\VID_%04X&PID_%04X\\", vid, pid) + serial;
  judgeId(id);
  const auto ids = win::ParseUSBIds(id);
  Check(ids && ids->vid == vid && ids->pid == pid);
  // Windows' own made-up IDs hold '&'; a serial number never does.
  if (serial.find('\\') == std::string::npos) {
    const bool real = !serial.empty() && serial.find('&') == std::string::npos;
    Check(win::SerialFromInstanceId(id) == (real ? serial : ""));
  }
  return 0;
}
