/*
 * Runs sysfs::List over directory trees laid out like different machines and checks the records it
 * builds. listMachine points an Env at one tree, lists and sorts, so tests can address ports by
 * index: USB ports first, then real UARTs, then placeholders. Between them the trees exercise the
 * USB identity lookup, UART type names, reserved ports and the driver search through the serial
 * core's own bus. The last test skips the helper because it expects List to fail.
 */
#include "internal/serialports/serialports_sysfs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace serialports::sysfs {
namespace {

const std::string kFixtures = std::string(ORVELLO_SOURCE_DIR) + "/testdata/sysfs/";

// The fixture machine's ports, sorted, with every node's access as given
// (kOk for nodes not named).
std::vector<Port> listMachine(const std::string& machine, std::map<std::string, Access> access = {}) {
  Env env;
  env.sysRoot = kFixtures + machine + "/sys";
  env.byIdDir = kFixtures + machine + "/dev/serial/by-id";
  env.devDir = "/dev";
  // The map is captured by value, so the callback owns its copy. Nodes are looked up by full path,
  // since List passes devDir joined with the tty name.
  env.access = [access](const std::string& node) {
    const auto it = access.find(node);
    return it == access.end() ? Access::kOk : it->second;
  };
  auto [ports, err] = List(env);
  // A fatal ASSERT_ macro returns void and cannot be used in a function with a result, so a failed
  // listing is recorded here and the caller goes on with an empty vector.
  EXPECT_FALSE(err) << err.Message();
  Sort(ports);
  return ports;
}

std::string byIdPath(const std::string& machine, const std::string& name) {
  return kFixtures + machine + "/dev/serial/by-id/" + name;
}

TEST(SysfsListTest, LaptopShowsAdaptersAndReceiverWithTheirUsbIdentity) {
  const auto ports = listMachine("laptop", {{"/dev/ttyUSB1", Access::kNoPermission}});
  struct Want {
    std::string device, byId, ids, manufacturer, product, serial, driver;
    Access access;
  };
  const Want want[] = {
      {"/dev/ttyACM0", "usb-Example_GNSS_GNSS_receiver_RX24-00017-if00", "1209:0a15", "Example GNSS", "GNSS receiver",
       "RX24-00017", "cdc_acm", Access::kOk},
      {"/dev/ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "0403:6001", "FTDI", "FT232R USB UART",
       "A50285BI", "ftdi_sio", Access::kOk},
      {"/dev/ttyUSB1", "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0", "10c4:ea60",
       "Silicon Labs", "CP2102 USB to UART Bridge Controller", "0001", "cp210x", Access::kNoPermission},
  };
  // Three USB ports, then the four reserved ttyS; consoles and ptmx are no ports.
  ASSERT_EQ(ports.size(), 7u);
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Port& p = ports[i];
    const Want& w = want[i];
    SCOPED_TRACE(w.device);
    EXPECT_EQ(p.device, w.device);
    EXPECT_EQ(p.byId, byIdPath("laptop", w.byId));
    EXPECT_EQ(p.kind, Kind::kUSB);
    // This check is fatal because the next one dereferences the optional.
    ASSERT_TRUE(p.usb.has_value());
    EXPECT_EQ(FormatUSBIds(*p.usb), w.ids);
    EXPECT_EQ(p.manufacturer, w.manufacturer);
    EXPECT_EQ(p.product, w.product);
    EXPECT_EQ(p.serial, w.serial);
    EXPECT_EQ(p.interface, "00");
    EXPECT_EQ(p.driver, w.driver);
    EXPECT_EQ(p.access, w.access);
    EXPECT_FALSE(p.placeholder);
  }
  for (std::size_t i = 3; i < ports.size(); ++i) {
    SCOPED_TRACE(ports[i].device);
    // Placeholders start at index 3, so index 3 must be ttyS0 and index 6 ttyS3.
    EXPECT_EQ(ports[i].device, "/dev/ttyS" + std::to_string(i - 3));
    EXPECT_TRUE(ports[i].placeholder);
    EXPECT_EQ(ports[i].kind, Kind::kUART);
    EXPECT_EQ(ports[i].driver, "serial8250");
  }
}

TEST(SysfsListTest, DesktopHasARealUartAndAnAdapterWithoutStableName) {
  const auto ports = listMachine("desktop");
  ASSERT_EQ(ports.size(), 5u);
  const Port& usb = ports[0];
  EXPECT_EQ(usb.device, "/dev/ttyUSB0");
  // No by-id link points at this device, so List leaves the field empty and still returns the
  // port.
  EXPECT_EQ(usb.byId, "");
  EXPECT_EQ(usb.serial, "");
  EXPECT_EQ(usb.driver, "cp210x");
  ASSERT_TRUE(usb.usb.has_value());
  EXPECT_EQ(FormatUSBIds(*usb.usb), "10c4:ea60");

  const Port& uart = ports[1];
  EXPECT_EQ(uart.device, "/dev/ttyS0");
  EXPECT_EQ(uart.kind, Kind::kUART);
  EXPECT_FALSE(uart.placeholder);
  EXPECT_EQ(uart.driver, "serial");
  EXPECT_EQ(uart.description, "16550A UART");
  EXPECT_FALSE(uart.usb.has_value());
  for (std::size_t i = 2; i < ports.size(); ++i) EXPECT_TRUE(ports[i].placeholder) << ports[i].device;
}

TEST(SysfsListTest, ServerHasOnlyPlaceholders) {
  const auto ports = listMachine("server");
  ASSERT_EQ(ports.size(), 4u);
  for (const Port& p : ports) EXPECT_TRUE(p.placeholder) << p.device;
}

// Newer kernels put the serial core's own devices between a UART and its tty.
TEST(SysfsListTest, RecentKernelNamesTheUartsOwnDriver) {
  const auto ports = listMachine("recent");
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].device, "/dev/ttyS0");
  // driverOf climbs past driver links whose target lies under the serial-base bus and takes the
  // first one above them; stopping at the first link would give a name such as "port".
  EXPECT_EQ(ports[0].driver, "serial");
  EXPECT_EQ(ports[0].description, "16550A UART");
  EXPECT_FALSE(ports[0].placeholder);
  EXPECT_EQ(ports[1].device, "/dev/ttyS1");
  EXPECT_EQ(ports[1].driver, "serial8250");
  EXPECT_TRUE(ports[1].placeholder);
}

TEST(SysfsListTest, MissingSysfsIsAnErrorNamingIt) {
  Env env;
  env.sysRoot = kFixtures + "no-such-machine/sys";
  auto [ports, err] = List(env);
  ASSERT_TRUE(err);
  // readError puts the directory in the message, and class/tty is what List appended to sysRoot.
  EXPECT_NE(err.Message().find("no-such-machine/sys/class/tty"), std::string::npos) << err.Message();
  EXPECT_TRUE(ports.empty());
}

}  // namespace
}  // namespace serialports::sysfs
