/*
 * Checks which names count as remote, that DeviceKey leaves those unchanged, and that Windows
 * spellings of a port agree.
 */
#include "internal/serialports/identity.h"

#include <gtest/gtest.h>

namespace serialports {
namespace {

TEST(IdentityTest, RemoteSpecsAreThoseWithASchemeAndLeftUnchanged) {
  const struct {
    const char* name;
    bool remote;
  } cases[] = {
      {"tcp://127.0.0.1:4001", true},
      {"rfc2217://host:2217", true},
      {"/dev/ttyUSB0", false},
      {"COM3", false},
      {"://x", false},
      {"/dev//tty://x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsRemoteDevice(c.name), c.remote) << c.name;
    // Local names are left out because their key depends on the platform and on which devices
    // exist.
    if (c.remote) {
      EXPECT_EQ(DeviceKey(c.name), c.name);
    }
  }
}

TEST(IdentityTest, WindowsNamesAreComparedAsWindowsOpensThem) {
  for (const char* name : {"COM3", "com3", R"(\\.\COM3)", R"(\\?\com3)"}) EXPECT_EQ(NormalWindowsName(name), "COM3");
  // Guards against a normal form that drops digits.
  EXPECT_NE(NormalWindowsName("COM3"), NormalWindowsName("COM13"));
}

}  // namespace
}  // namespace serialports
