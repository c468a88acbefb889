/*
 * Checks ParseFleet on text held in memory, both the devices and names it reads and the exact
 * wording of its errors, and DeviceLabel with a map of names. No file or device is opened.
 */
#include "internal/sendrun/fleet.h"

#include <gtest/gtest.h>

namespace sendrun {
namespace {

TEST(ParseFleet, ReadsADevicePerLineWithItsNameAndLeavesCommentsOut) {
  // The rfc2217 line has leading blanks, a tab as its gap and a carriage return at its end; only
  // the blank inside its name survives.
  const auto [got, err] = ParseFleet(
      "# the roof\n"
      "tcp://10.0.3.7:4001 roof-north   # since March\n"
      "\n"
      "  rfc2217://10.0.3.8:2001\troof south \r\n"
      "/dev/ttyUSB0\n"
      "serial:FT12AB\n",
      "fleet.txt");
  ASSERT_FALSE(err) << err.Message();
  // Must stop the test on a mismatch, since the loop below indexes want by got's size.
  ASSERT_EQ(got.size(), 4u);
  const FleetDevice want[] = {{"tcp://10.0.3.7:4001", "roof-north"},
                              {"rfc2217://10.0.3.8:2001", "roof south"},
                              {"/dev/ttyUSB0", ""},
                              {"serial:FT12AB", ""}};
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].device, want[i].device);
    EXPECT_EQ(got[i].name, want[i].name);
  }
}

TEST(ParseFleet, NamesTheFileAndLineOfWhatItRefuses) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"# nothing\n\n", "f.txt: no device in it"},
      {"/dev/ttyUSB0 a\nusb:0403:6001 mast\n",
       "f.txt:2: a name needs one device, and usb:0403:6001 may select several"},
  };
  // An empty list is no single line's fault, so its error names only the file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseFleet(c.text, "f.txt").second.Message(), c.error);
  }
}

TEST(DeviceLabel, PutsTheNameBesideThePort) {
  const std::map<std::string, std::string> names = {{"tcp://h:1", "roof-north"}};
  EXPECT_EQ(DeviceLabel("tcp://h:1", names), "tcp://h:1 roof-north");
  EXPECT_EQ(DeviceLabel("/dev/ttyUSB0", names), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace sendrun
