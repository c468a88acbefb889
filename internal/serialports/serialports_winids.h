// Windows' description of a port as plain values, turned into a Port by
// portable code so that the parsing is tested on every platform; the SetupAPI
// file only copies the registry's strings into a Device.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/serialports/serialports.h"

namespace serialports::win {

// One present device of the Ports class, as SetupAPI reports it.
struct Device {
  std::string portName;                  // the device key's PortName: "COM3"
  std::string friendlyName;              // "USB Serial Port (COM3)"
  std::string manufacturer;              // the driver package's manufacturer
  std::string service;                   // the driver's service name: "FTDIBUS", "usbser", "Serial"
  std::string instanceId;                // "USB\VID_10C4&PID_EA60\0001"
  std::vector<std::string> hardwareIds;  // most specific first
  // The parent device's instance ID, looked up for an interface of a
  // composite device, whose own ID carries no serial number: the USB device
  // above it does. Empty otherwise.
  std::string parentInstanceId;
};

// The vendor and product in an ID such as "USB\VID_0403&PID_6001&REV_0600"
// or "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000"; none when either is missing.
std::optional<USBIds> ParseUSBIds(std::string_view id);

// The interface number ("MI_00") of a composite device's ID; empty when none.
std::string ParseInterface(std::string_view id);

// The serial number a USB instance ID carries. Windows puts the device's own
// serial number last when it has one; otherwise it makes up an ID with '&' in
// it, which is no serial. The FTDI driver's bus adds the channel letter to the
// serial number ("A50285BI" + "A"); it is dropped.
std::string SerialFromInstanceId(std::string_view instanceId);

// The Port for a device: kind from the bus that enumerated it, USB identity
// from the IDs (the serial number from the parent's when the device's own ID
// has none), placeholder never (Windows lists present devices only).
Port FromDevice(const Device& d);

}  // namespace serialports::win
