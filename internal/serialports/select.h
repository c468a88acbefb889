// Picking ports for a batch by what an operator knows of them: a name, a
// USB serial number, a USB identity or a pattern over names.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/serialports/serialports.h"

namespace serialports {

// Whether a -d value needs the port listing: "serial:SN", "usb:VID:PID" or
// a glob ('*', '?', '[...]') over port names. Any other value is a device
// path or COM name, opened as given.
bool IsSelector(std::string_view value);

// The ports of `listed` that the value selects, in listing order: by serial
// number (exactly as `orvtool ports` shows it), by USB identity (hex, either
// case), or by glob over the device name and its stable name. A value that
// is no selector gives one port: the listed record of that device when there
// is one, else a record holding only its name. A selector that matches
// nothing, or a malformed one, is an error naming it. Placeholders are never
// selected by a pattern.
std::pair<std::vector<Port>, errs::Error> Select(std::string_view value, const std::vector<Port>& listed);

}  // namespace serialports
