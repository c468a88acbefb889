/*
 * Runs Select over port records that sysfs::List reads from fixture trees, so selection is checked
 * on the same data the Linux listing yields. listMachine fills an Env, lists, sorts and hands the
 * records to each test, and names cuts a result down to device names for comparison. Sorting comes
 * before Select because selected ports keep listing order, and the expected vectors rely on it.
 * The tests cover matches, patterns that must match nothing, and the wording of the resulting
 * error.
 */
#include "internal/serialports/select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/serialports/serialports_sysfs.h"

namespace serialports {
namespace {

const std::string kFixtures = std::string(ORVELLO_SOURCE_DIR) + "/testdata/sysfs/";

std::vector<Port> listMachine(const std::string& machine) {
  sysfs::Env env;
  env.sysRoot = kFixtures + machine + "/sys";
  env.byIdDir = kFixtures + machine + "/dev/serial/by-id";
  env.devDir = "/dev";
  // A constant answer keeps the live machine's device nodes out of the result.
  env.access = [](const std::string&) { return Access::kOk; };
  auto [ports, err] = sysfs::List(env);
  EXPECT_FALSE(err) << err.Message();
  Sort(ports);
  return ports;
}

std::vector<std::string> names(const std::vector<Port>& ports) {
  std::vector<std::string> out;
  for (const Port& p : ports) out.push_back(p.device);
  return out;
}

// The laptop has a receiver on ttyACM0, two adapters on ttyUSB0/1 and four
// reserved ttyS placeholders.
TEST(SelectLinuxTest, PicksLaptopPortsBySerialIdentityAndPattern) {
  const auto listed = listMachine("laptop");
  // Stable paths start with the byIdDir given to List, so patterns over them need the same fixture
  // prefix.
  const std::string byId = kFixtures + "laptop/dev/serial/by-id/";
  struct Case {
    std::string value;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"serial:RX24-00017", {"/dev/ttyACM0"}},
      {"serial:0001", {"/dev/ttyUSB1"}},
      {"usb:0403:6001", {"/dev/ttyUSB0"}},
      {"usb:10C4:EA60", {"/dev/ttyUSB1"}},
      {"/dev/ttyUSB*", {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
      {"/dev/tty[AU]*", {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"}},
      // Placeholders are never picked by a pattern.
      {"/dev/tty*", {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"}},
      {"ttyUSB?", {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
      // The stable name, whole or as `ls /dev/serial/by-id` shows it.
      {"*FTDI*", {"/dev/ttyUSB0"}},
      {byId + "usb-Silicon_Labs_*", {"/dev/ttyUSB1"}},
      {byId + "*", {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"}},
      // Linux names keep their case; a plain name is one port, listed or not.
      {"/dev/ttyS0", {"/dev/ttyS0"}},
      {"/dev/ttyUSB7", {"/dev/ttyUSB7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto [got, err] = Select(c.value, listed);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(names(got), c.want);
  }
}

TEST(SelectLinuxTest, PatternsThatReachOnlyPlaceholdersOrOtherCaseMatchNothing) {
  const auto listed = listMachine("laptop");
  for (const char* value : {"/dev/ttyS*", "/dev/ttyusb*", "/dev/*/ttyUSB0", "serial:rx24-00017"}) {
    SCOPED_TRACE(value);
    auto [got, err] = Select(value, listed);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().find(value), 0u) << err.Message();
    EXPECT_NE(err.Message().find("/dev/ttyACM0"), std::string::npos) << err.Message();
    // The value "/dev/ttyS*" opens its own message but does not contain "/dev/ttyS0", so this
    // catches only a listed placeholder.
    EXPECT_EQ(err.Message().find("/dev/ttyS0"), std::string::npos) << err.Message();
  }
}

TEST(SelectLinuxTest, AnAdapterWithoutSerialIsFoundByIdentityNotBySerial) {
  const auto listed = listMachine("desktop");
  auto [byUSB, err] = Select("usb:10c4:ea60", listed);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(names(byUSB), (std::vector<std::string>{"/dev/ttyUSB0"}));
  auto [bySerial, err2] = Select("serial:0001", listed);
  ASSERT_TRUE(err2);
  // ttyS0 is named here because the desktop's is a real UART, while the laptop's is reserved.
  EXPECT_NE(err2.Message().find("(ports: /dev/ttyUSB0, /dev/ttyS0)"), std::string::npos) << err2.Message();
}

}  // namespace
}  // namespace serialports
