// The ports a batch selects where the same port has several names: symlinks.
#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "internal/sendrun/batch.h"
#include "internal/testsupport/tempdir.h"

namespace sendrun {
namespace {

// A by-id name is a symlink to the port a selector finds.
TEST(SendBatch, ASelectorAndALinkReachingOnePortSelectItOnceAndSaySo) {
  testsupport::TempDir dir("orvtool_select");
  const std::string tty = dir.Write("ttyUSB0", "");
  std::filesystem::create_symlink(tty, dir.Join("usb-FTDI_FT12AB-if00-port0"));
  const PortLister list = [&tty] {
    serialports::Port a;
    a.device = tty;
    a.serial = "FT12AB";
    return std::make_pair(std::vector<serialports::Port>{a}, errs::Error());
  };
  std::vector<std::string> dropped;
  auto [chosen, selErr] = SelectPorts({"serial:FT12AB", dir.Join("usb-FTDI_FT12AB-if00-port0"), "tcp://127.0.0.1:1"},
                                      list, &dropped);
  ASSERT_FALSE(selErr) << selErr.Message();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].device, tty);
  EXPECT_EQ(chosen[0].serial, "FT12AB");
  EXPECT_EQ(chosen[1].device, "tcp://127.0.0.1:1");  // a remote name is no path
  EXPECT_EQ(dropped, std::vector<std::string>{"-d " + dir.Join("usb-FTDI_FT12AB-if00-port0") + ": " +
                                              dir.Join("usb-FTDI_FT12AB-if00-port0") + " is " + tty +
                                              ", already selected: configured once"});
}

}  // namespace
}  // namespace sendrun
