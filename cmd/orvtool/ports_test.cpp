/*
 * Runs the ports and version commands in process and checks their exit status and what they write
 * to each stream. runWith puts a made-up port list, or a list error, into an Env and calls
 * CmdPorts; usbPort, placeholder and windowsPort build the ports for it. Table output is compared
 * as text, while JSON output is parsed first so that its fields can be checked by value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/orvtool/commands.h"

namespace orvtool {
namespace {

using serialports::Access;
using serialports::Kind;
using serialports::Port;

// What one run left behind. The texts are copies, so they outlive the string streams that runWith
// writes to.
struct portsRun {
  int status;
  std::string out, err;
};

// The list lambda refers to ports and listErr instead of copying them; env is local to this
// function, so the lambda does not outlive them.
portsRun runWith(const std::vector<std::string>& args, std::vector<Port> ports, errs::Error listErr = errs::Error()) {
  std::ostringstream out, err;
  const Env env{.out = out, .err = err, .list = [&] { return std::make_pair(ports, listErr); }};
  const int status = CmdPorts(args, env);
  return {status, out.str(), err.str()};
}

// An empty byId stands for a port without a stable name: its JSON by_id is null and "port" falls
// back to the device path.
Port usbPort(std::string device, std::string byId, Access access) {
  Port p;
  p.device = std::move(device);
  p.byId = std::move(byId);
  p.kind = Kind::kUSB;
  p.usb = serialports::USBIds{0x0403, 0x6001};
  p.manufacturer = "FTDI";
  p.product = p.description = "FT232R USB UART";
  p.serial = "A50285BI";
  p.interface = "00";
  p.driver = "ftdi_sio";
  p.access = access;
  return p;
}

// Access is kOk on purpose here: what keeps such a port out of the list is the placeholder flag,
// not a permission.
Port placeholder(std::string device) {
  Port p;
  p.device = std::move(device);
  p.kind = Kind::kUART;
  p.placeholder = true;
  p.driver = "serial8250";
  p.description = "reserved, no UART found";
  p.access = Access::kOk;
  return p;
}

// Driver, USB ids, serial and access keep their defaults, and those are the columns the Windows
// table is expected to drop.
Port windowsPort(std::string com, Kind kind, std::string friendly) {
  Port p;
  p.device = std::move(com);
  p.kind = kind;
  p.description = std::move(friendly);
  return p;
}

TEST(PortsCommandTest, TableShowsStableNameFirstAndHintsForPortsYouMayNotOpen) {
  // Each column is as wide as its longest cell plus two spaces, so changing a fixture string
  // shifts the header expected below as well. The two placeholders appear only as a count in the
  // last line.
  const auto r = runWith({}, {usbPort("/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-if00-port0", Access::kNoPermission),
                              placeholder("/dev/ttyS0"), placeholder("/dev/ttyS1")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "PORT                                   DEVICE        TYPE  USB ID     IF  SERIAL    DRIVER    ACCESS"
            "         DESCRIPTION\n"
            "/dev/serial/by-id/usb-FTDI-if00-port0  /dev/ttyUSB0  usb   0403:6001  00  A50285BI  ftdi_sio  "
            "no permission  FTDI FT232R USB UART\n"
            "/dev/ttyUSB0: no permission: add your user to the group that owns it (dialout on Debian)\n"
            "2 reserved ports without a UART not shown (-all shows them)\n");
}

TEST(PortsCommandTest, WindowsListLeavesOutColumnsNobodyFilled) {
  // With no by-id name the device itself fills PORT, and no separate DEVICE column is expected.
  const auto r = runWith({}, {windowsPort("COM3", Kind::kUSB, "USB Serial Device (COM3)"),
                              windowsPort("COM4", Kind::kBluetooth, "Standard Serial over Bluetooth link (COM4)")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "PORT  TYPE       DESCRIPTION\n"
            "COM3  usb        USB Serial Device (COM3)\n"
            "COM4  bluetooth  Standard Serial over Bluetooth link (COM4)\n");
}

TEST(PortsCommandTest, OnlyPlaceholdersMeansNoPortUnlessAllIsGiven) {
  const std::vector<Port> ports = {placeholder("/dev/ttyS0"), placeholder("/dev/ttyS1")};
  // Hidden placeholders alone count as no port: status 1, with their number in the message and the
  // three hints after it. The same list with -all gives status 0.
  const auto none = runWith({}, ports);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("no serial port found (2 reserved ports without a UART not shown; -all shows them)"),
            std::string::npos)
      << none.out;
  EXPECT_NE(none.out.find("driver"), std::string::npos);
  EXPECT_NE(none.out.find("cable"), std::string::npos);
  EXPECT_NE(none.out.find("dialout"), std::string::npos);

  const auto all = runWith({"-all"}, ports);
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("/dev/ttyS1"), std::string::npos) << all.out;
}

TEST(PortsCommandTest, JsonCarriesTheSameFields) {
  Port bad = usbPort("/dev/ttyUSB0", "", Access::kNoPermission);
  bad.product = bad.description = std::string("caf\xC3", 4);  // cut UTF-8 from a device
  const auto r = runWith({"--json"}, {bad, placeholder("/dev/ttyS0")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  // The placeholder is left out of the JSON list too and shows up only in hidden_placeholders.
  ASSERT_EQ(doc["ports"].size(), 1u);
  const auto& p = doc["ports"][0];
  EXPECT_EQ(p["port"], "/dev/ttyUSB0");
  EXPECT_TRUE(p["by_id"].is_null());
  EXPECT_EQ(p["kind"], "usb");
  EXPECT_EQ(p["vid"], "0403");
  EXPECT_EQ(p["pid"], "6001");
  EXPECT_EQ(p["serial"], "A50285BI");
  EXPECT_EQ(p["interface"], "00");
  EXPECT_EQ(p["driver"], "ftdi_sio");
  EXPECT_EQ(p["access"], "no permission");
  EXPECT_EQ(p["placeholder"], false);
  // The lone lead byte C3 has to come out as U+FFFD (EF BF BD), since JSON text must be valid
  // UTF-8.
  EXPECT_EQ(p["product"], "caf\xEF\xBF\xBD");
  EXPECT_EQ(doc["hidden_placeholders"], 1);

  // An empty list still gives a whole JSON document, with the hints inside it, although the status
  // is 1.
  const auto none = runWith({"-json"}, {});
  EXPECT_EQ(none.status, 1);
  const auto empty = nlohmann::json::parse(none.out);
  EXPECT_TRUE(empty["ports"].empty());
  EXPECT_EQ(empty["hints"].size(), 3u);
}

TEST(PortsCommandTest, UsageErrorsAndListFailures) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* errHas;
  };
  const Case cases[] = {
      {{"-bogus"}, 2, "orvtool ports: "},
      {{"COM3"}, 2, "orvtool ports: unexpected argument \"COM3\"\nRun 'orvtool help ports' for usage.\n"},
      {{"-h"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto r = runWith(c.args, {usbPort("/dev/ttyUSB0", "", Access::kOk)});
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    // Help that was asked for goes to out, while a usage error goes to err.
    const std::string& shown = c.status == 0 ? r.out : r.err;
    EXPECT_NE(shown.find(c.status == 0 ? "usage: orvtool ports [-json] [-all]" : "Run 'orvtool help ports' for usage."),
              std::string::npos)
        << shown;
  }
  // A list that could not be read prints no hints: out stays empty and only err explains.
  const auto failed = runWith({}, {}, errs::Error::New("reading /sys/class/tty: permission denied"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "orvtool ports: reading /sys/class/tty: permission denied\n");
}

// A USB device names itself: its strings must not retitle or clear the
// operator's terminal, in the table or in a JSON value a script prints.
TEST(PortsCommandTest, DeviceStringsReachTheTerminalWithControlsEscaped) {
  Port p = usbPort("/dev/ttyUSB0", "", Access::kOk);
  p.product = p.description = "GNSS\x1b]0;owned\x07\x1b[2J";
  p.manufacturer = "Acme\nInc";
  // The literal is split because a hex escape takes every hex digit that follows: "\x9B1" would be
  // read as one escape.
  p.serial =
      "S\xC2\x9B"
      "1";  // a C1 control, as UTF-8
  const auto table = runWith({}, {p});
  EXPECT_EQ(table.status, 0);
  // Manufacturer and product are joined first and then quoted as one value, with newline, BEL and
  // ESC shown as \n, \a and \x1b.
  EXPECT_NE(table.out.find("\"Acme\\nInc GNSS\\x1b]0;owned\\a\\x1b[2J\""), std::string::npos) << table.out;
  const auto json = runWith({"-json"}, {p});
  ASSERT_EQ(json.status, 0);
  const auto port = nlohmann::json::parse(json.out)["ports"][0];
  for (const char* field : {"product", "manufacturer", "serial", "description"}) {
    // This is the value after JSON decoding. JSON's own escaping is undone by then, so the quotes
    // and escapes must be part of the value itself.
    const std::string value = port[field].get<std::string>();
    EXPECT_EQ(value.front(), '"') << field << ": " << value;
    EXPECT_EQ(value.find_first_of("\x1b\x07\n"), std::string::npos) << field;
    EXPECT_EQ(value.find("\xC2\x9B"), std::string::npos) << field;
  }
  for (const std::string& out : {table.out, json.out}) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos);
  }
}

// For a device that only its owner may open, joining the group is no advice.
TEST(PortsCommandTest, AnOwnerOnlyDeviceGetsAdviceThatWouldHelp) {
  const auto r = runWith({}, {usbPort("/dev/ttyUSB0", "", Access::kOwnerOnly)});
  EXPECT_NE(r.out.find("/dev/ttyUSB0: no permission: only the device's owner may open it, so joining its group "
                       "would not help; run as that user, or have a udev rule"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("add your user to the group"), std::string::npos) << r.out;
}

TEST(VersionCommandTest, PrintsProgramAndVersion) {
  std::ostringstream out, err;
  // Env gets no list here, so the version command has to work without one.
  EXPECT_EQ(CmdVersion({}, Env{.out = out, .err = err}), 0);
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(out.str().rfind("orvtool 0.", 0), 0u) << out.str();
  std::ostringstream out2, err2;
  EXPECT_EQ(CmdVersion({"extra"}, Env{.out = out2, .err = err2}), 2);
  EXPECT_EQ(err2.str(), "orvtool version: takes no arguments\nRun 'orvtool help version' for usage.\n");
}

}  // namespace
}  // namespace orvtool
