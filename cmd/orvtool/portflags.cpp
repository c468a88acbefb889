/*
 * Registers the port options, checks them, and turns the -d value into something that can be
 * opened. The scheme of the device text steers nearly all of it: it decides which checks apply,
 * whether a selector is looked up and which opener is called. CheckPortFlags works from the
 * options alone, while ResolveDevice may list the system's ports and rewrites pf->device.
 */
#include "cmd/orvtool/portflags.h"

#include <utility>

#include "internal/netport/netport.h"
#include "internal/serialports/select.h"
#include "internal/text/format.h"

namespace orvtool {

void AddPortFlags(CommandFlags& flags, PortFlags* pf, std::vector<std::string>* devices) {
  if (devices != nullptr) {
    flags.Strings(devices, "d", "DEV",
                  "serial device (e.g. COM3, /dev/ttyUSB0, serial:SN, usb:VID:PID, /dev/ttyUSB*, tcp://HOST:PORT, "
                  "rfc2217://HOST:PORT); repeat for several");
  } else {
    flags.String(&pf->device, "d", "DEV",
                 "serial device (e.g. COM3, /dev/ttyUSB0, serial:SN, usb:VID:PID, tcp://HOST:PORT, "
                 "rfc2217://HOST:PORT)");
  }
  flags.Int(&pf->baud, "b", "N", "serial baud rate (default 230400)");
  flags.Bool(&pf->dtr, "dtr", "assert DTR line after opening the serial port");
  flags.Bool(&pf->rts, "rts", "assert RTS line after opening the serial port");
}

errs::Error CheckPortFlags(const PortFlags& pf) {
  if (pf.device.empty()) return errs::Error::New("missing -d serial device");
  if (errs::Error err = CheckDevice(pf.device, pf)) return err;
  if (pf.baud <= 0) return errs::Error::New(text::Sprintf("invalid baud rate %lld", static_cast<long long>(pf.baud)));
  return errs::Error();
}

errs::Error ResolveDevice(PortFlags* pf, const Env& env) {
  // A network address or a plain path returns here or on the next line, so the system's ports are
  // listed only for a selector.
  if (netport::SchemeOf(pf->device) != netport::Scheme::kNone) return errs::Error();
  if (!serialports::IsSelector(pf->device)) return errs::Error();
  auto [listed, listErr] = env.list();
  if (listErr) return errs::Error::Wrap("list serial ports", listErr);
  auto [ports, err] = serialports::Select(pf->device, listed);
  if (err) return err;
  // The message names each port that matched, so the operator can pick one of them for -d.
  if (ports.size() != 1) {
    std::string names;
    for (const serialports::Port& p : ports) names += (names.empty() ? "" : ", ") + p.device;
    return errs::Error::New(text::Sprintf("%s selects %zu ports (%s): name one", pf->device.c_str(), ports.size(),
                                          names.c_str()));
  }
  pf->device = ports.front().device;
  return errs::Error();
}

errs::Error CheckDevice(const std::string& device, const PortFlags& pf) {
  const netport::Scheme scheme = netport::SchemeOf(device);
  if (scheme == netport::Scheme::kNone) return errs::Error();
  // Parsed only for its error; the address itself is not used here.
  if (auto [addr, err] = netport::Parse(device); err) return err;
  // Compared with a default PortFlags, so typing the default speed, -b 230400, passes just as
  // leaving -b out does.
  if (scheme == netport::Scheme::kTCP && (pf.baud != PortFlags{}.baud || pf.dtr || pf.rts)) {
    return errs::Error::New(device +
                            ": -b, -dtr and -rts cannot reach the far port over raw TCP (its speed and lines are set "
                            "on the server; rfc2217:// sets them)");
  }
  return errs::Error();
}

bool SetsSpeed(const std::string& device) { return netport::SchemeOf(device) != netport::Scheme::kTCP; }

session::Opener PortOpener(const Env& env) {
  // The two functions are copied out of env, so the opener keeps no reference to env itself; the
  // scheme is read again from the options at each call.
  return [open = env.open, connect = env.connect](const serialx::Options& o) {
    return netport::SchemeOf(o.Device) == netport::Scheme::kNone ? open(o) : connect(o);
  };
}

}  // namespace orvtool
