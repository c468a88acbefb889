/*
 * Checks the parts of port handling that need no live system: name ordering, list sorting, Windows
 * device ids and the permission rule. Most tests loop over a table, with SCOPED_TRACE naming the
 * row so a failure can be traced to it. The Windows rows feed id strings to ParseUSBIds,
 * ParseInterface and SerialFromInstanceId, then whole device records to FromDevice, whose Port is
 * compared field by field. The permission rows call CheckAccess with made-up nodes and users, so
 * the outcome does not depend on who runs the tests.
 */
#include "internal/serialports/serialports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/serialports/serialports_sysfs.h"
#include "internal/serialports/serialports_winids.h"

namespace serialports {
namespace {

TEST(NaturalLessTest, OrdersNumbersByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // "COM007" precedes "COM8" because leading zeros are skipped and 7 is compared with 8. "ttyS1"
  // and "ttyS01" tie by value, so plain byte order decides: '1' is above '0', hence false.
  const Case cases[] = {
      {"COM2", "COM10", true},
      {"COM10", "COM2", false},
      {"COM9", "COM9", false},
      {"/dev/ttyUSB2", "/dev/ttyUSB10", true},
      {"/dev/ttyACM0", "/dev/ttyUSB0", true},
      {"COM1", "COM1A", true},
      {"COM007", "COM8", true},
      {"COM", "COM1", true},
      {"ttyS1", "ttyS01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " < " << c.b);
    EXPECT_EQ(NaturalLess(c.a, c.b), c.less);
  }
  // Equal values with different spellings still get one strict order.
  EXPECT_NE(NaturalLess("COM01", "COM1"), NaturalLess("COM1", "COM01"));
}

TEST(SortTest, PutsUsbFirstPlaceholdersLastAndNumbersInOrder) {
  auto port = [](std::string dev, Kind k, bool placeholder = false) {
    Port p;
    p.device = std::move(dev);
    p.kind = k;
    p.placeholder = placeholder;
    return p;
  };
  std::vector<Port> ports = {
      port("COM1", Kind::kUART), port("COM10", Kind::kUSB),    port("COM4", Kind::kBluetooth),
      port("COM3", Kind::kUSB),  port("COM2", Kind::kVirtual), port("COM5", Kind::kUART, true),
      port("COM11", Kind::kUSB),
  };
  Sort(ports);
  std::vector<std::string> got;
  for (const Port& p : ports) got.push_back(p.device);
  // COM3 leads COM10 by value within USB, then the kinds follow enum order: UART, Bluetooth,
  // virtual. COM5 is a UART too, but as a placeholder it comes after even the virtual COM2.
  EXPECT_EQ(got, (std::vector<std::string>{"COM3", "COM10", "COM11", "COM1", "COM4", "COM2", "COM5"}));
}

TEST(WinIdsTest, ReadsVendorProductInterfaceAndSerial) {
  struct Case {
    const char* id;
    // An int is wider than the 16-bit ids, so -1 cannot clash with a real value.
    int vid, pid;  // -1: none
    const char* interface;
    const char* serial;
  };
  // An FTDIBUS serial is expected without its last letter, so A50285BIA gives A50285BI. An
  // instance part such as 6&2b3c1e0d&0&0000 is expected to give no serial. The rows with VID_12
  // and XVID_10C4 expect no ids yet keep serial 0001, so finding the serial must not depend on the
  // ids being readable.
  const Case cases[] = {
      {"USB\\VID_10C4&PID_EA60\\0001", 0x10c4, 0xea60, "", "0001"},
      {"USB\\VID_10C4&PID_EA60&REV_0100", 0x10c4, 0xea60, "", ""},
      {"usb\\vid_1209&pid_0a15&mi_00\\6&2b3c1e0d&0&0000", 0x1209, 0x0a15, "00", ""},
      {"USB\\VID_1209&PID_0A15\\RX24-00017", 0x1209, 0x0a15, "", "RX24-00017"},
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", 0x0403, 0x6001, "", "A50285BI"},
      {"FTDIBUS\\VID_0403+PID_6010+FT4ZH3QXB\\0000", 0x0403, 0x6010, "", "FT4ZH3QX"},
      {"FTDIBUS\\VID_0403+PID_6001\\0000", 0x0403, 0x6001, "", ""},
      {"USB\\VID_12&PID_EA60\\0001", -1, -1, "", "0001"},
      {"USB\\XVID_10C4&PID_EA60\\0001", -1, -1, "", "0001"},
      {"ACPI\\PNP0501\\1", -1, -1, "", ""},
      {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&1A2B3C&0&000000000000_00000000", -1, -1, "",
       ""},
      {"USB\\VID_10C4&PID_EA60", 0x10c4, 0xea60, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto ids = win::ParseUSBIds(c.id);
    if (c.vid < 0) {
      EXPECT_FALSE(ids.has_value());
    } else {
      ASSERT_TRUE(ids.has_value());
      EXPECT_EQ(ids->vid, c.vid);
      EXPECT_EQ(ids->pid, c.pid);
    }
    EXPECT_EQ(win::ParseInterface(c.id), c.interface);
    EXPECT_EQ(win::SerialFromInstanceId(c.id), c.serial);
  }
}

TEST(WinIdsTest, DeviceBecomesPortOfTheKindItsBusSays) {
  struct Case {
    win::Device d;
    Kind kind;
    std::string ids;  // "" when not USB
    std::string serial;
  };
  // COM7 and COM8 share one instance id; only COM8 carries the parent's id in the last field, and
  // with it the expected serial RX24-00017. The rows fill win::Device by position, so reordering
  // its fields would shift the values. COM9, with no ids at all, must fall back to kOther.
  const Case cases[] = {
      {{"COM3",
        "USB Serial Port (COM3)",
        "FTDI",
        "FTDIBUS",
        "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
        {"FTDIBUS\\COMPORT&VID_0403&PID_6001"},
        ""},
       Kind::kUSB,
       "0403:6001",
       "A50285BI"},
      {{"COM7",
        "USB Serial Device (COM7)",
        "Microsoft",
        "usbser",
        "USB\\VID_1209&PID_0A15&MI_00\\6&2B3C1E0D&0&0000",
        {"USB\\VID_1209&PID_0A15&REV_0100&MI_00", "USB\\VID_1209&PID_0A15&MI_00"},
        ""},
       Kind::kUSB,
       "1209:0a15",
       ""},
      // The same receiver with its USB device, the interface's parent, looked up.
      {{"COM8",
        "USB Serial Device (COM8)",
        "Microsoft",
        "usbser",
        "USB\\VID_1209&PID_0A15&MI_00\\6&2B3C1E0D&0&0000",
        {"USB\\VID_1209&PID_0A15&MI_00"},
        "USB\\VID_1209&PID_0A15\\RX24-00017"},
       Kind::kUSB,
       "1209:0a15",
       "RX24-00017"},
      {{"COM1",
        "Communications Port (COM1)",
        "(Standard port types)",
        "Serial",
        "ACPI\\PNP0501\\0",
        {"ACPI\\PNP0501"},
        ""},
       Kind::kUART,
       "",
       ""},
      {{"COM4",
        "Standard Serial over Bluetooth link (COM4)",
        "Microsoft",
        "BTHMODEM",
        "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&1A2B3C&0&000000000000_00000000",
        {},
        ""},
       Kind::kBluetooth,
       "",
       ""},
      {{"COM20", "Null-modem emulator (COM20)", "Example", "nullmdm", "NULLMDM\\PORT\\CNCA0", {"nullmdm\\port"}, ""},
       Kind::kVirtual,
       "",
       ""},
      {{"COM9", "", "", "", "", {}, ""}, Kind::kOther, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d.instanceId);
    const Port p = win::FromDevice(c.d);
    EXPECT_EQ(p.device, c.d.portName);
    EXPECT_EQ(p.description, c.d.friendlyName);
    EXPECT_EQ(p.driver, c.d.service);
    EXPECT_EQ(p.kind, c.kind);
    // A port without USB becomes an empty string, so one comparison covers both an absent identity
    // and a wrong one.
    EXPECT_EQ(p.usb ? FormatUSBIds(*p.usb) : "", c.ids);
    EXPECT_EQ(p.serial, c.serial);
    EXPECT_FALSE(p.placeholder);
    EXPECT_EQ(p.access, Access::kUnknown);
  }
}

TEST(CheckAccessTest, FollowsOwnerThenGroupThenOthers) {
  using sysfs::Identity;
  using sysfs::Node;
  const Node dialout{true, 0660, 0, 20};  // root:dialout crw-rw----
  struct Case {
    const char* name;
    Node node;
    Identity who;
    Access want;
  };
  // Only one class of mode bits decides. With 0460 the owner's 4 refuses, although user 1000 is
  // also in group 20, whose 6 would grant. With 0640 the member's 4 refuses and the group itself
  // lacks write, so the result is kOwnerOnly. A missing node wins even for uid 0, because
  // existence is tested first.
  const Case cases[] = {
      {"member of the group", dialout, {1000, {1000, 20}}, Access::kOk},
      {"not a member", dialout, {1000, {1000, 24}}, Access::kNoPermission},
      {"root", dialout, {0, {0}}, Access::kOk},
      {"owner with read only, group rw", {true, 0460, 1000, 20}, {1000, {20}}, Access::kNoPermission},
      {"others may read and write", {true, 0666, 0, 20}, {1000, {1000}}, Access::kOk},
      {"others may only read", {true, 0664, 0, 20}, {1000, {1000}}, Access::kNoPermission},
      {"owner rw", {true, 0600, 1000, 20}, {1000, {1000}}, Access::kOk},
      {"no node", {false, 0, 0, 0}, {0, {0}}, Access::kNoNode},
      // Joining the group would not help with these.
      {"root's own, 0600", {true, 0600, 0, 0}, {1000, {1000}}, Access::kOwnerOnly},
      {"a member of a group that may only read", {true, 0640, 0, 20}, {1000, {20}}, Access::kOwnerOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sysfs::CheckAccess(c.node, c.who), c.want);
  }
  EXPECT_EQ(AccessHint(Access::kNoPermission),
            "no permission: add your user to the group that owns it (dialout on Debian)");
}

}  // namespace
}  // namespace serialports
