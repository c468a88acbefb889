/*
 * Checks how SelectPorts turns -d values into ports, using a made-up list of two ports whose
 * lister counts its calls, so the test can tell whether the list was read at all.
 */
#include "internal/sendrun/batch.h"

#include <utility>

#include <gtest/gtest.h>

namespace sendrun {
namespace {

TEST(SendBatch, PortsAreListedOnlyForSelectorsAndEachIsUsedOnce) {
  int listings = 0;
  const PortLister list = [&listings] {
    ++listings;
    serialports::Port a, b;
    a.device = "/dev/ttyUSB0";
    a.serial = "FT12AB";
    a.usb = serialports::USBIds{0x0403, 0x6001};
    b.device = "/dev/ttyUSB1";
    b.serial = "FT12AC";
    return std::make_pair(std::vector<serialports::Port>{a, b}, errs::Error());
  };
  auto [plain, err1] = SelectPorts({"/dev/ttyUSB0", "/dev/ttyS3"}, list);
  ASSERT_FALSE(err1) << err1.Message();
  EXPECT_EQ(listings, 0);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].serial, "");

  // The first and last values reach the same port, so three values give two ports, in the order
  // first reached.
  auto [chosen, err2] = SelectPorts({"serial:FT12AB", "/dev/ttyUSB1", "/dev/ttyUSB0"}, list);
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_EQ(listings, 1);
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].device, "/dev/ttyUSB0");
  EXPECT_EQ(chosen[0].serial, "FT12AB");
  EXPECT_EQ(chosen[1].serial, "FT12AC");  // a plain path takes its listed record

  EXPECT_TRUE(SelectPorts({"serial:NOPE"}, list).second);
}

}  // namespace
}  // namespace sendrun
