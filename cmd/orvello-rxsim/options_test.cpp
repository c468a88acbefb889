/*
 * Checks how command-line arguments become a SimConfig: the defaults, the accepted spellings, the
 * wording of refusals, how one configuration is divided among several receivers, and what the
 * usage text names. Two table tests run argument lists through ParseOptions and judge each row by
 * a predicate on the parsed options or by a piece of the error message. ParseOptions returns a
 * configuration and an error together, so the error is looked at before any field is. The
 * configurations given to ForReceiver come out of ParseOptions too, so a parsing failure ends that
 * test early. No test leaves state behind for another.
 */
#include "cmd/orvello-rxsim/options.h"

#include <cmath>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

namespace rxsim {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Cfg = SimConfig;

// An empty argument list shows what a plain run gets, whether a value comes from a member
// initialiser or from a step in the parser. Changing one of these defaults means changing it here
// as well.
TEST(ParseOptions, Defaults) {
  auto [o, err] = ParseOptions({});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(o.rate, 1s);
  EXPECT_EQ(o.rtcmSize, 19);
  EXPECT_EQ(o.rtcmAfter, 0);
  // At 8N1 a byte takes ten bits on the line, so 230400 baud carries 230400 / 10 = 23040 bytes per
  // second.
  EXPECT_EQ(o.replayRate, 23040);
  EXPECT_EQ(o.delayMin, 0ns);
  EXPECT_EQ(o.delayMax, 0ns);
  EXPECT_EQ(o.baud, 0);
  EXPECT_EQ(o.seed, 1u);
  EXPECT_EQ(o.nmeaRate, 1s);
  EXPECT_FALSE(o.station);
  EXPECT_EQ(o.duration, 0ns);
  // Holds only while rtcm, replay and nmea are empty and zeroLength is off, the four things
  // Streams looks at. A default in any of them would make a plain run send bytes besides its
  // replies.
  EXPECT_FALSE(o.Streams());
  EXPECT_TRUE(o.faults.nak.Empty());
  EXPECT_FALSE(o.help);
}

// Each row checks only the fields its arguments should set or cause to be derived, so rows stay
// valid when an unrelated option is added. Several rows stand next to a near twin, with and
// without one option, to show what that option changes.
TEST(ParseOptions, AcceptedForms) {
  const struct {
    Args args;
    // A predicate instead of an expected SimConfig lets a row use a tolerance, ask Has or Streams,
    // and leave the other fields out.
    std::function<bool(const Cfg&)> ok;
  } cases[] = {
      {{"-nak", "2,3"},
       [](const Cfg& o) {
         // Asks about 1 and 4 as well, the neighbours of the list, so that reading "2,3" as "all"
         // or as an open range would fail.
         return !o.faults.nak.Has(1) && o.faults.nak.Has(2) && o.faults.nak.Has(3) && !o.faults.nak.Has(4);
       }},
      {{"-nak", "all"}, [](const Cfg& o) { return o.faults.nak.Has(1) && o.faults.nak.Has(99); }},
      {{"--silent=2"}, [](const Cfg& o) { return o.faults.silent.Has(2) && !o.faults.silent.Has(1); }},
      {{"-delay", "50ms"}, [](const Cfg& o) { return o.delayMin == 50ms && o.delayMax == 50ms; }},
      {{"-delay", "20ms-80ms"}, [](const Cfg& o) { return o.delayMin == 20ms && o.delayMax == 80ms; }},
      {{"-delay=0-1.5s"}, [](const Cfg& o) { return o.delayMin == 0ms && o.delayMax == 1500ms; }},
      {{"-nak-group", "6,0x0A"},
       [](const Cfg& o) {
         // Group numbers may be written in decimal or with a 0x prefix: 0x0A arrives as 10.
         return o.faults.nakGroups == std::set<int>{6, 10};
       }},
      {{"-baud", "115200", "-seed", "42"}, [](const Cfg& o) { return o.baud == 115200 && o.seed == 42; }},
      {{"-nmea", "gga,RMC,GSV,GGA", "-nmea-rate", "200ms"},
       [](const Cfg& o) {
         // Sentence types are taken in either case and stored in capitals. The order of first
         // mention is kept and a repeat is dropped, so the four names gga, RMC, GSV, GGA leave
         // three.
         return o.nmea == std::vector<std::string>{"GGA", "RMC", "GSV"} && o.nmeaRate == 200ms && o.Streams();
       }},
      {{"-noise", "0.001"}, [](const Cfg& o) { return o.faults.noise == 0.001; }},
      {{"-station"},
       [](const Cfg& o) { return o.rtcm == std::vector<int>{1005, 1033, 1074, 1084, 1094, 1124} && o.Streams(); }},
      {{"-station", "-rtcm", "1006,1077", "-station-id", "4095", "-antenna-height", "1.25", "-sats", "12"},
       [](const Cfg& o) {
         // A list given with -rtcm replaces the six messages -station would choose by itself; it
         // is not added to them. 4095 is the highest station id accepted, and 4096 is among the
         // rejected rows.
         return o.rtcm == std::vector<int>{1006, 1077} && o.st.id == 4095 && o.st.antennaHeight == 1.25 &&
                o.st.satellites == 12;
       }},
      {{"-ecef", "4331297.3,567555.6,4633133.7"},
       [](const Cfg& o) {
         // Only -ecef was given, so llh has to be computed from it. The given value is compared
         // exactly, the computed degrees within 0.01.
         return o.st.ecef[0] == 4331297.3 && std::abs(o.st.llh[0] - 46.88) < 0.01 &&
                std::abs(o.st.llh[1] - 7.47) < 0.01;
       }},
      {{"-llh", "-33.9,151.2,40", "-receiver", "R", "-summary-json", "s.json"},
       [](const Cfg& o) {
         // The opposite direction: ecef is computed from -llh. A latitude of -33.9 is south of the
         // equator, so the third coordinate must be negative, which would catch a lost sign.
         return o.st.llh[0] == -33.9 && o.st.ecef[2] < 0 && o.st.receiver == "R" && o.summaryJSON == "s.json";
       }},
      {{"-flood=true", "-replay", "x"}, [](const Cfg& o) { return o.flood; }},
      // A rover always sends GGA, where it stands unless told.
      {{"-rover"},
       [](const Cfg& o) {
         // The position compared here comes from the parser, since Station itself starts with
         // zeros. Streams is true because the added GGA makes nmea non-empty.
         return o.rover && o.nmea == std::vector<std::string>{"GGA"} &&
                o.st.llh == std::array<double, 3>{46.51, 7.52, 560} && o.roverFloat == 5s && o.roverFixed == 15s &&
                o.roverLost == 10s && o.Streams();
       }},
      {{"-rover", "-nmea", "RMC,GSA"},
       [](const Cfg& o) {
         // When the list given lacks GGA, it is put in front of the others: RMC,GSA becomes
         // GGA,RMC,GSA.
         return o.nmea == std::vector<std::string>{"GGA", "RMC", "GSA"};
       }},
      {{"-rover", "-nmea", "RMC,GGA", "-llh", "-33.9,151.2,40"},
       [](const Cfg& o) {
         // When GGA is already in the list it stays in its place and is not added twice. An
         // explicit -llh replaces the rover's default position.
         return o.nmea == std::vector<std::string>{"RMC", "GGA"} && o.st.llh[0] == -33.9;
       }},
      {{"-rover", "-rover-float", "0", "-rover-fixed", "0", "-rover-lost", "2s", "-count", "2", "-nak", "1"},
       [](const Cfg& o) { return o.roverFloat == 0s && o.roverFixed == 0s && o.roverLost == 2s && o.count == 2; }},
      {{"-rtcm", "1005,1077,1087", "-rate", "200ms"},
       [](const Cfg& o) {
         return o.rtcm == std::vector<int>{1005, 1077, 1087} && o.rate == 200ms && o.Streams();
       }},
      {{"-rtcm=0,4095", "-rtcm-size", "1023", "-rtcm-after", "9"},
       [](const Cfg& o) {
         // These are the upper ends of what is accepted, and 0 is the lower end for message
         // numbers. One more, 4096 or 1024, is refused in the next test.
         return o.rtcm == std::vector<int>{0, 4095} && o.rtcmSize == 1023 && o.rtcmAfter == 9;
       }},
      {{"-replay", "cap.bin", "-flood"}, [](const Cfg& o) { return o.replay == "cap.bin" && o.flood; }},
      {{"-replay", "cap.bin", "-replay-rate", "100"}, [](const Cfg& o) { return o.replayRate == 100; }},
      {{"-zero-length"}, [](const Cfg& o) { return o.faults.zeroLength && o.Streams(); }},
      {{"-waiting", "F1d9 0501 02"},
       [](const Cfg& o) {
         // Spaces between the hex digits are skipped and the case of the digits does not matter,
         // so the text gives five bytes. Bytes already waiting do not count as a stream, hence
         // Streams stays false.
         return o.waiting == std::vector<std::uint8_t>{0xF1, 0xD9, 0x05, 0x01, 0x02} && !o.Streams();
       }},
      {{"-corrupt-every", "3", "-hangup-after", "2", "-exit-on-close"},
       [](const Cfg& o) { return o.faults.corruptEvery == 3 && o.faults.hangupAfter == 2 && o.exitOnClose; }},
      {{"-duration", "1m30s", "-link", "/tmp/gnss"},
       [](const Cfg& o) { return o.duration == 90s && o.link == "/tmp/gnss"; }},
      // Help wins even after options that would fail validation later.
      {{"-unplug-after", "1s", "-replug-after", "500ms"},
       [](const Cfg& o) { return o.faults.unplugAfter == 1s && o.faults.replugAfter == 500ms; }},
      {{"-reboot-on", "06:09"},
       [](const Cfg& o) { return o.faults.rebootGroup == 6 && o.faults.rebootSub == 9 && o.faults.rebootTime == 2s; }},
      {{"-reboot-on=0a:Ff", "-reboot-time", "300ms"},
       [](const Cfg& o) {
         // Both halves are hexadecimal without a prefix: 0a is 10 and Ff is 255. The row before
         // this one shows the restart time staying at 2s when -reboot-time is not given.
         return o.faults.rebootGroup == 10 && o.faults.rebootSub == 255 && o.faults.rebootTime == 300ms;
       }},
      {{"-station", "-ephemeris", "cap.rtcm3", "-obstruct", "40-90:30", "-obstruct=350-10.5:62.5"},
       [](const Cfg& o) {
         // With -ephemeris the station's default list gains 1114, making seven messages instead of
         // six. Each -obstruct adds a sector, in the order given. The second one runs through
         // north, from 350 up to 10.5, so it is 20.5 degrees wide, and its start being larger than
         // its end is no error.
         return o.ephemeris == "cap.rtcm3" && o.rtcm == std::vector<int>{1005, 1033, 1074, 1084, 1094, 1114, 1124} &&
                o.obstructions == std::vector<Obstruction>{{40, 90, 30}, {350, 10.5, 62.5}} && !o.positionGiven;
       }},
      {{"-station", "-ephemeris", "cap.rtcm3", "-llh", "1,2,3"}, [](const Cfg& o) { return o.positionGiven; }},
      {{"-flood", "-h"}, [](const Cfg& o) { return o.help; }},
      {{"--help"}, [](const Cfg& o) { return o.help; }},
  };
  for (const auto& c : cases) {
    auto [o, err] = ParseOptions(c.args);
    std::string line;
    // A failed predicate only says false, so the joined arguments are what tells which row it was.
    for (const auto& a : c.args) line += a + " ";
    // A refused row ends the whole test here, because its configuration is not worth checking. A
    // failed predicate below lets the remaining rows run.
    ASSERT_FALSE(err) << line << err.Message();
    EXPECT_TRUE(c.ok(o)) << line;
  }
}

// Some rows fail only against a default: -rover-float 16s is longer than the 15s of -rover-fixed,
// and -faulty 2 exceeds a count of 1. Durations need a unit, so 75 is a parse error, but a bare 0
// is accepted as a duration, which is why -rate 0 gets as far as the range check.
TEST(ParseOptions, Rejected) {
  const struct {
    Args args;
    // Part of the expected message, searched for anywhere in it, so a row may leave out the
    // beginning or the end. The 1024 row, for example, omits the value that was given. Rewording
    // an error means updating its rows.
    const char* want;
  } cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"-nak"}, "flag needs an argument: -nak"},
      {{"-nak", "0"}, "invalid value \"0\" for flag -nak: must be between 1"},
      {{"-nak", "2,,3"}, "invalid value \"2,,3\" for flag -nak: parse error"},
      {{"-nak", "2x"}, "invalid value \"2x\" for flag -nak: parse error"},
      {{"-rtcm", "4096"}, "invalid value \"4096\" for flag -rtcm: must be between 0 and 4095"},
      {{"-rtcm-size", "1"}, "-rtcm-size must be between 2 and 1023, got 1"},
      {{"-rtcm-size", "1024"}, "-rtcm-size must be between 2 and 1023"},
      {{"-rate", "0"}, "-rate must be positive"},
      {{"-delay", "-5ms"}, "invalid value \"-5ms\" for flag -delay: want DUR or MIN-MAX"},
      {{"-delay", "80ms-20ms"}, "invalid value \"80ms-20ms\" for flag -delay: want DUR or MIN-MAX"},
      {{"-delay", "5 s"}, "invalid value \"5 s\" for flag -delay: parse error"},
      {{"-delay", "75"}, "invalid value \"75\" for flag -delay: parse error"},
      {{"-duration", "5"}, "invalid value \"5\" for flag -duration: parse error"},
      {{"-replay-rate", "0"}, "-replay-rate must be between 1"},
      {{"-flood"}, "-flood needs -replay"},
      {{"-flood=yes", "-replay", "x"}, "invalid boolean value \"yes\" for -flood"},
      {{"-rtcm", "1005", "-replay", "x"}, "-rtcm and -replay exclude each other"},
      {{"-station", "-replay", "x"}, "-rtcm and -replay exclude each other"},
      {{"-link", ""}, "invalid value \"\" for flag -link: needs a path"},
      {{"-nak-group", "256"}, "for flag -nak-group: must be between 0 and 255"},
      {{"-reboot-on", "06"}, "invalid value \"06\" for flag -reboot-on: want GROUP:SUB"},
      {{"-reboot-on", "6:9"}, "invalid value \"6:9\" for flag -reboot-on: want GROUP:SUB"},
      {{"-reboot-on", "06:09:01"}, "for flag -reboot-on: want GROUP:SUB"},
      {{"-reboot-on", "0609:01"}, "for flag -reboot-on: want GROUP:SUB"},
      {{"-reboot-time", "0"}, "-reboot-time must be positive"},
      {{"-reboot-time", "2"}, "invalid value \"2\" for flag -reboot-time: parse error"},
      {{"-unplug-after", "-1s"}, "-unplug-after must not be negative"},
      {{"-unplug-after", "soon"}, "for flag -unplug-after: parse error"},
      {{"-replug-after", "1s"}, "-replug-after needs -unplug-after"},
      {{"-unplug-after", "1s", "-replug-after", "-1s"}, "-replug-after must not be negative"},
      {{"-nmea", "GGA,VTG"}, "for flag -nmea: sentence types are GGA, RMC, GSA, GSV"},
      {{"-noise", "1.5"}, "for flag -noise: must be between 0 and 1"},
      {{"-noise", "x"}, "for flag -noise: parse error"},
      {{"-baud", "-1"}, "-baud must be between 0 and 100000000"},
      {{"-ecef", "1,2"}, "for flag -ecef: want three numbers"},
      {{"-llh", "91,0,0"}, "for flag -llh: must be between -90 and 90"},
      {{"-llh", "1,2,3", "-ecef", "1,2,3"}, "-ecef and -llh exclude each other"},
      {{"-station-id", "4096"}, "-station-id must be between 0 and 4095"},
      {{"-sats", "0"}, "-sats must be between 1 and 32"},
      {{"-receiver", std::string(32, 'x')}, "1033 texts hold at most 31 characters"},
      {{"-waiting", "F1D"}, "for flag -waiting: want an even number of hex digits"},
      {{"-waiting", "F1G9"}, "for flag -waiting: want hex digits"},
      {{"-count", "0"}, "-count must be between 1 and 256"},
      {{"-count", "257"}, "-count must be between 1 and 256"},
      {{"-faulty", "0"}, "for flag -faulty: must be between 1"},
      {{"-faulty", "3-2"}, "for flag -faulty: a range runs from low to high"},
      {{"-faulty", "2-"}, "for flag -faulty: parse error"},
      {{"-count", "4", "-faulty", "2,5"}, "-faulty names receiver 5 of 4"},
      {{"-faulty", "2"}, "-faulty names receiver 2 of 1"},
      {{"-rover", "-station"}, "-rover and -station exclude each other"},
      {{"-rover", "-rtcm", "1005"}, "-rover and -rtcm exclude each other"},
      {{"-rover", "-replay", "x"}, "-rover and -replay exclude each other"},
      {{"-rover", "-rover-float", "-1s", "-rover-fixed", "1s"}, "-rover-float must not be negative"},
      {{"-rover", "-rover-float", "16s"}, "-rover-fixed must not be shorter than -rover-float"},
      {{"-rover", "-rover-lost", "0"}, "-rover-lost must be positive"},
      {{"-rover-fixed", "20s"}, "-rover-float, -rover-fixed and -rover-lost need -rover"},
      {{"-ephemeris", "x"}, "-ephemeris needs -station"},
      {{"-rover", "-ephemeris", "x"}, "-ephemeris needs -station"},
      {{"-station", "-ephemeris", ""}, "for flag -ephemeris: needs a file"},
      {{"-station", "-obstruct", "40-90:30"}, "-obstruct needs -ephemeris"},
      {{"-obstruct", "40:30"}, "for flag -obstruct: want AZ1-AZ2:EL"},
      {{"-obstruct", "40-90"}, "for flag -obstruct: want AZ1-AZ2:EL"},
      {{"-obstruct", "40:30-90"}, "for flag -obstruct: want AZ1-AZ2:EL"},
      {{"-obstruct", "40-361:30"}, "for flag -obstruct: azimuth: must be between 0 and 360"},
      {{"-obstruct", "x-90:30"}, "for flag -obstruct: azimuth: parse error"},
      {{"-obstruct", "40-90:91"}, "for flag -obstruct: elevation: must be between 0 and 90"},
      {{"-obstruct", "40-40:30"}, "for flag -obstruct: an empty sector"},
  };
  for (const auto& c : cases) {
    auto [o, err] = ParseOptions(c.args);
    // Arguments that were wrongly accepted leave no message to search, so the test stops and names
    // the text it wanted.
    ASSERT_TRUE(err) << c.want;
    // Prints the actual message on a mismatch and goes on with the next row.
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << err.Message();
  }
}

// Receiver k of several: its own seed and link, the faults only where -faulty
// says, and everything else as given.
TEST(ForReceiver, GivesEachItsSeedLinkAndFaults) {
  // Moves fault after fault away from its default, since a fault left at its default could not
  // show whether ForReceiver resets it. The delay, the rtcm list and the baud rate are not part of
  // Faults and must reach all five receivers. The -faulty value mixes a single number with a
  // range.
  auto [o, err] = ParseOptions({"-count",
                                "5",
                                "-faulty",
                                "2,4-5",
                                "-link",
                                "/tmp/gnss",
                                "-seed",
                                "7",
                                "-nak",
                                "all",
                                "-silent",
                                "3",
                                "-nak-group",
                                "6",
                                "-corrupt-every",
                                "2",
                                "-zero-length",
                                "-hangup-after",
                                "4",
                                "-unplug-after",
                                "1s",
                                "-replug-after",
                                "1s",
                                "-reboot-on",
                                "06:09",
                                "-noise",
                                "0.01",
                                "-delay",
                                "20ms-60ms",
                                "-rtcm",
                                "1005",
                                "-baud",
                                "9600"});
  ASSERT_FALSE(err) << err.Message();
  // The range 4-5 is stored as its members, which leaves receivers 1 and 3 without faults.
  EXPECT_EQ(o.faulty, (std::set<int>{2, 4, 5}));
  // A set drops duplicates, so its size after the loop tells whether two receivers got the same
  // seed.
  std::set<std::uint64_t> seeds;
  for (int k = 1; k <= 5; ++k) {
    // Adds k to the failure messages of this pass, which would otherwise look alike for all five
    // receivers.
    SCOPED_TRACE(k);
    const SimConfig r = ForReceiver(o, k);
    // Written out by hand instead of read from o.faulty, so the expectation does not depend on the
    // value under test. For k from 1 to 5 it is true for 2, 4 and 5.
    const bool faulty = k == 2 || k >= 4;
    // The result describes one receiver, so its count is 1 although five were asked for.
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.link, "/tmp/gnss-" + std::to_string(k));
    seeds.insert(r.seed);
    EXPECT_EQ(r.faults.nak.Has(1), faulty);
    // -1 stands for never restarting, so it is what a receiver without faults must show.
    EXPECT_EQ(r.faults.rebootGroup, faulty ? 6 : -1);
    // The faults go or stay as one record, and nothing else changes: a new
    // fault or option is covered here without another line.
    EXPECT_EQ(r.faults, faulty ? o.faults : Faults{});
    // The five fields ForReceiver may change are copied back from o, and the defaulted == then
    // compares all members. If another field is meant to differ between receivers, it has to be
    // put back here too.
    SimConfig rest = r;
    rest.count = o.count;
    rest.faulty = o.faulty;
    rest.seed = o.seed;
    rest.link = o.link;
    rest.faults = o.faults;
    EXPECT_EQ(rest, o);
    // The delay is the same with and without faults, since it belongs to SimConfig and not to
    // Faults.
    EXPECT_EQ(r.delayMin, 20ms);
    EXPECT_EQ(r.baud, 9600);
  }
  // Five different seeds for five receivers: with a shared seed, two of them would start from the
  // same random choices.
  EXPECT_EQ(seeds.size(), 5u);
  EXPECT_EQ(ForReceiver(o, 1).seed, 7u);

  // Without -faulty every receiver has the faults; a single one keeps its link.
  auto [all, err2] = ParseOptions({"-count", "2", "-nak", "all"});
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_TRUE(ForReceiver(all, 2).faults.nak.Has(1));
  auto [one, err3] = ParseOptions({"-link", "/tmp/gnss", "-seed", "3"});
  ASSERT_FALSE(err3) << err3.Message();
  EXPECT_EQ(ForReceiver(one, 1).link, "/tmp/gnss");
  EXPECT_EQ(ForReceiver(one, 1).seed, 3u);
}

// The list of names is kept by hand, so an option added to the parser is only checked here once it
// is added to the list too.
TEST(WriteUsage, NamesEveryOption) {
  std::ostringstream out;
  WriteUsage(out, "orvello-rxsim");
  // Some names end in a space because the search is for plain substrings: -rtcm without it would
  // also be found in -rtcm-size, and -h in -hangup-after. The usage text must therefore keep a
  // space after these names.
  for (const char* opt : {"-link",
                          "-nak",
                          "-silent",
                          "-delay",
                          "-rtcm ",
                          "-rate",
                          "-rtcm-size",
                          "-rtcm-after",
                          "-replay ",
                          "-replay-rate",
                          "-flood",
                          "-corrupt-every",
                          "-zero-length",
                          "-duration",
                          "-exit-on-close",
                          "-hangup-after",
                          "-seed",
                          "-baud",
                          "-nmea ",
                          "-nmea-rate",
                          "-noise",
                          "-nak-group",
                          "-station ",
                          "-station-id",
                          "-ecef",
                          "-llh",
                          "-antenna-height",
                          "-sats",
                          "-antenna ",
                          "-antenna-setup",
                          "-antenna-serial",
                          "-receiver ",
                          "-firmware",
                          "-receiver-serial",
                          "-summary-json",
                          "-waiting",
                          "-count",
                          "-faulty",
                          "-rover ",
                          "-rover-float",
                          "-rover-fixed",
                          "-rover-lost",
                          "-ephemeris",
                          "-obstruct",
                          "-h "}) {
    // EXPECT keeps the loop going, so one run reports every listed name that the text lacks.
    EXPECT_NE(out.str().find(opt), std::string::npos) << opt;
  }
}

}  // namespace
}  // namespace rxsim
