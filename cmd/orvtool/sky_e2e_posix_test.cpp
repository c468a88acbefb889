// What the site hides, end to end: the simulator under a recording's sky with
// a known obstruction, recorded by monitor through its pseudo-terminal, then
// scanned.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/testsupport/child_posix.h"
#include "internal/testsupport/tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;

const fs::path kRxsim = fs::path(ORVTOOL_BIN).parent_path() / "orvello-rxsim";
const std::string kCapture = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3";

// The sectors scan -json names as hidden in a recording of the simulator.
// -rate 20ms plays a second of the recording's sky every 20 ms: the monitor's
// two seconds hold about 100 epochs. How many is up to the wall clock, the
// verdict is not: the simulator's epochs are whole seconds of the
// recording's time from its first observation on, so a shorter or longer run
// sees the same sky, only less or more of it, and the obstruction hides its
// satellites from the first epoch on. -sky-every 1s makes every epoch a
// sample.
std::set<int> hiddenSectors(const std::vector<std::string>& obstruct, int* lost) {
  testsupport::TempDir tmp("orvtool_sky");
  const fs::path raw = tmp.Path() / "raw.rtcm3";
  std::vector<std::string> args = {kRxsim.string(), "-station", "-ephemeris",    kCapture,
                                   "-rate",         "20ms",     "-exit-on-close"};
  args.insert(args.end(), obstruct.begin(), obstruct.end());
  Child sim(args, tmp.Path(), "sim");
  EXPECT_TRUE(sim.Started());
  const std::string dev = testsupport::SimulatorDevice(sim);
  EXPECT_NE(dev, "") << sim.Out() << sim.Err();
  Child monitor({ORVTOOL_BIN, "monitor", "-d", dev, "-for", "2s", "-raw", raw.string()}, tmp.Path(), "monitor");
  EXPECT_EQ(monitor.Wait(), 0) << monitor.Out() << monitor.Err();
  EXPECT_EQ(sim.Wait(5s), 0) << sim.Out() << sim.Err();

  Child scan({ORVTOOL_BIN, "scan", "-json", "-sky-every", "1s", raw.string()}, tmp.Path(), "scan");
  EXPECT_EQ(scan.Wait(), 0) << scan.Err();
  const nlohmann::json file = nlohmann::json::parse(scan.Out())["files"][0];
  // The sky is there at all: tracks of the five constellations observed,
  // QZSS's among them, tracked at each sample.
  EXPECT_GE(file["sky"].size(), 20u) << file["sky"].dump();
  const auto qzss = std::find_if(file["sky"].begin(), file["sky"].end(),
                                 [](const nlohmann::json& t) { return t["system"] == "QZSS"; });
  EXPECT_TRUE(qzss != file["sky"].end() && !(*qzss)["track"].empty() && (*qzss)["unobserved"].empty())
      << file["sky"].dump();
  std::set<int> sectors;
  *lost = 0;
  for (const auto& h : file["hidden"]) {
    sectors.insert(h["sector"].get<int>());
    *lost += h["satellites"].get<int>();
  }
  return sectors;
}

// The sectors an obstruction from AZ1 to AZ2 may show as: a sector is
// named by its lower edge and holds 10° of azimuth.
std::set<int> sectorsOf(int from, int to) {
  std::set<int> s;
  for (int az = from; az != to; az = (az + 10) % 360) s.insert(az);
  return s;
}

TEST(SkyEndToEnd, ScanNamesTheSectorTheSimulatorWasGiven) {
  // Which sectors of an obstruction a run names depends on where satellites
  // passed behind it: under this recording's sky 40-90:30 hides two, at
  // azimuths 60° to 80°. So each obstruction must show in at least one of
  // its sectors and nothing may show outside them. A hidden satellite within
  // 0.1° of a sector's edge could fall either side of it (the scan reuses a
  // direction for up to 10 s); in the first five minutes of this sky, more
  // than the run holds, none low enough to be hidden comes within 1.7° of an
  // obstruction's edge.
  struct Case {
    const char* name;
    std::vector<std::string> obstruct;
    std::vector<std::set<int>> shows;  // per obstruction, the sectors it may show as
  };
  const Case cases[] = {
      {"no obstruction", {}, {}},
      {"a wall to the north-east", {"-obstruct", "40-90:30"}, {sectorsOf(40, 90)}},
      {"through north, and the wall",
       {"-obstruct", "330-30:60", "-obstruct", "40-90:30"},
       {sectorsOf(330, 30), sectorsOf(40, 90)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lost = 0;
    const std::set<int> named = hiddenSectors(c.obstruct, &lost);
    EXPECT_EQ(lost > 0, !c.shows.empty());
    std::set<int> allowed;
    for (const std::set<int>& shows : c.shows) {
      allowed.insert(shows.begin(), shows.end());
      EXPECT_TRUE(std::any_of(shows.begin(), shows.end(), [&](int s) { return named.count(s) > 0; }))
          << "from " << *shows.begin();
    }
    for (int s : named) EXPECT_EQ(allowed.count(s), 1u) << "sector " << s << " named";
  }
}

}  // namespace
