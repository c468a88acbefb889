// The operator's port options of the live commands (-d, -b, -dtr, -rts, with
// orvello's defaults and wording), and how a command's environment opens the
// ports they name.
#pragma once

#include <string>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "internal/errs/errs.h"
#include "internal/session/session.h"

namespace orvtool {

// The live session, by the names every live command speaks of it.
using session::LiveClock;
using session::PortFlags;
using session::Session;
using session::StopCapture;

// Registers -d, -b, -dtr and -rts with orvello's defaults and wording. With
// `devices`, -d may be repeated and every value goes there, the first also
// to pf->device.
void AddPortFlags(CommandFlags& flags, PortFlags* pf, std::vector<std::string>* devices = nullptr);

// orvello's checks of the port options: "missing -d serial device",
// "invalid baud rate N".
errs::Error CheckPortFlags(const PortFlags& pf);

// A -d value's own checks: a tcp:// or rfc2217:// address must be whole, and
// raw TCP takes no -b, -dtr or -rts (the far port is set on the server).
errs::Error CheckDevice(const std::string& device, const PortFlags& pf);

// Whether opening the device at a speed sets its line to that speed: not
// over raw TCP.
bool SetsSpeed(const std::string& device);

// Turns a selector -d value (serial:SN, usb:VID:PID, a glob) into the one
// port it names, as send picks its ports, so that every command that opens a
// port reaches the same ones. A plain path is left as it is; a selector that
// matches nothing, or more than one port, is an error naming it.
errs::Error ResolveDevice(PortFlags* pf, const Env& env);

// The environment's opener for a session: a port behind a device server
// (tcp://, rfc2217://) through env.connect, any other through env.open. The
// one place that tells the two apart; a reopen goes the same way.
session::Opener PortOpener(const Env& env);

}  // namespace orvtool
