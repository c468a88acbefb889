/*
 * Runs the ports command over a recorded sysfs tree and compares the whole printed table. The
 * fixture's list function reads the tree, sorts it and strips the fixture's folder from the names
 * before CmdPorts lays out the columns.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cmd/orvtool/commands.h"
#include "internal/serialports/serialports_sysfs.h"

namespace orvtool {
namespace {

// The whole command over a fixture machine, as an operator would see it.
TEST(PortsOnFixturesTest, LaptopTableListsReceiverAndAdaptersByStableName) {
  const std::string root = std::string(ORVELLO_SOURCE_DIR) + "/testdata/sysfs/laptop";
  serialports::sysfs::Env sys;
  sys.sysRoot = root + "/sys";
  sys.byIdDir = root + "/dev/serial/by-id";
  // Access is answered here, since the real check would depend on the devices and rights of the
  // machine running the test. One refused port is enough to bring out the hint line under the
  // table.
  sys.access = [](const std::string& node) {
    return node == "/dev/ttyUSB1" ? serialports::Access::kNoPermission : serialports::Access::kOk;
  };
  std::ostringstream out, err;
  const Env env{.out = out, .err = err, .list = [&] {
                  auto r = serialports::sysfs::List(sys);
                  serialports::Sort(r.first);
                  // Shown as on the machine: without the fixture's folder.
                  for (auto& p : r.first) {
                    // This must happen before printing: column widths come from the longest name,
                    // so a leftover folder would shift the table with the place of the source
                    // tree.
                    if (p.byId.rfind(root, 0) == 0) p.byId.erase(0, root.size());
                  }
                  return r;
                }};
  ASSERT_EQ(CmdPorts({}, env), 0) << err.str();
  // The longest by-id name sets the first column's width, with two spaces after it. The four
  // reserved ports are only counted, as -all is not given.
  EXPECT_EQ(out.str(),
            "PORT                                                                                     "
            "DEVICE        TYPE  USB ID     IF  SERIAL      DRIVER    ACCESS         DESCRIPTION\n"
            "/dev/serial/by-id/usb-Example_GNSS_GNSS_receiver_RX24-00017-if00                         "
            "/dev/ttyACM0  usb   1209:0a15  00  RX24-00017  cdc_acm   ok             Example GNSS GNSS receiver\n"
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0                           "
            "/dev/ttyUSB0  usb   0403:6001  00  A50285BI    ftdi_sio  ok             FTDI FT232R USB UART\n"
            "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0  "
            "/dev/ttyUSB1  usb   10c4:ea60  00  0001        cp210x    no permission  "
            "Silicon Labs CP2102 USB to UART Bridge Controller\n"
            "/dev/ttyUSB1: no permission: add your user to the group that owns it (dialout on Debian)\n"
            "4 reserved ports without a UART not shown (-all shows them)\n");
}

}  // namespace
}  // namespace orvtool
