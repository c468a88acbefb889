/*
 * Pins the advice given when no serial port is found, word for word and in order. One test asks
 * NoPortHints for each platform by name, so either build checks both lists. The other runs
 * CmdPorts over an empty list and rebuilds its expected output from NoPortHints(ThisPlatform()),
 * which ties the printed text to the tested lists.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/ports.h"

namespace orvtool {
namespace {

TEST(NoPortHints, EachBuildShowsItsOwnSystemsAdviceFirst) {
  // Only the first hint differs: its two halves swap places. The cable and permission hints are
  // the same for both platforms.
  const struct {
    Platform platform;
    std::vector<std::string> want;
  } cases[] = {
      // The Linux texts as they have always read.
      {Platform::kLinux,
       {"is the adapter's driver installed? Linux: run dmesg right after plugging it in; Windows: look for it in "
        "Device Manager under Ports (COM & LPT) or Other devices",
        "is the cable plugged in at both ends, and does it carry data (some USB cables only charge)?",
        "may you open it? Linux: add your user to the group that owns the port (dialout on Debian) and log in "
        "again"}},
      {Platform::kWindows,
       {"is the adapter's driver installed? Windows: look for it in Device Manager under Ports (COM & LPT) or "
        "Other devices; Linux: run dmesg right after plugging it in",
        "is the cable plugged in at both ends, and does it carry data (some USB cables only charge)?",
        "may you open it? Linux: add your user to the group that owns the port (dialout on Debian) and log in "
        "again"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoPortHints(c.platform), c.want) << (c.platform == Platform::kWindows ? "Windows" : "Linux");
  }
}

TEST(NoPortHints, AreWhatPortsPrintsOnThisSystem) {
  std::ostringstream out, err;
  // The list succeeds with nothing in it, which is not the same as a failed read: the hints go to
  // out and the status is 1.
  const Env env{.out = out, .err = err, .list = [] {
                  return std::make_pair(std::vector<serialports::Port>{}, errs::Error());
                }};
  EXPECT_EQ(CmdPorts({}, env), 1);
  std::string want = "no serial port found. Check:\n";
  for (const std::string& h : NoPortHints(ThisPlatform())) want += "  - " + h + "\n";
  EXPECT_EQ(out.str(), want);
}

}  // namespace
}  // namespace orvtool
