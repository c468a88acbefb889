#include "cmd/orvello-rxsim/rover.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvello-rxsim/wire_testhelp.h"

namespace rxsim {
namespace {

using namespace std::chrono_literals;

const Time t0 = Time() + 1h;

Time at(double s) {
  return t0 + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// A frame of message `number` from `station`, `size` payload bytes.
Bytes frame(int number, int station, std::size_t size = 24) {
  if (size < 3) return RTCMFrame(Bytes(RTCMPayload(number, static_cast<int>(size), 0)));
  return testwire::MSMFrame(number, station, Bytes(size - 3, 0x21));
}

SimConfig rover(std::vector<std::string> args = {}) {
  args.insert(args.begin(), "-rover");
  auto [o, err] = ParseOptions(args);
  EXPECT_FALSE(err) << err.Message();
  return o;
}

// A rover on a driven clock.
struct driven {
  explicit driven(const SimConfig& o) : rover(o, t0) {}
  void Send(const Bytes& b, Time t) {
    for (std::uint8_t x : b) rover.Hear(x, t, stats, log);
  }
  // Looks at the fix at t as a GGA epoch would: moved on by time first.
  int Quality(Time t) {
    rover.Update(t, stats, log);
    return rover.Fix(t).quality;
  }
  Rover rover;
  RoverStats stats;
  std::ostringstream log;
};

// Corrections each second from 0 to 20 s and from 41 s on; the fix each
// second, as one digit per second.
TEST(Rover, FixFollowsTheCorrectionsInTime) {
  const struct {
    std::vector<std::string> args;
    const char* fix;  // 0 s .. 60 s
  } cases[] = {
      // Float after 5 s of corrections, fixed after 15 s; still fixed 10 s
      // after the last one (30 s), single once more than 10 s passed.
      {{}, "1111155555555554444444444444444111111111111111555555555544444"},
      {{"-rover-float", "2s", "-rover-fixed", "4s", "-rover-lost", "3s"},
       "1155444444444444444444441111111111111111111554444444444444444"},
  };
  for (const auto& c : cases) {
    driven d(rover(c.args));
    std::string fix;
    for (int k = 0; k <= 60; ++k) {
      if (k <= 20 || k >= 41) d.Send(frame(1077, 23), at(k));
      fix += std::to_string(d.Quality(at(k)));
    }
    EXPECT_EQ(fix, c.fix) << d.log.str();
  }
}

TEST(Rover, GgaFieldsAndTheSummaryFigures) {
  driven d(rover());
  EXPECT_EQ(d.Quality(at(0)), kFixSingle);
  NMEAFix none = d.rover.Fix(at(0));
  EXPECT_FALSE(none.ageS.has_value()) << "no age without corrections";
  EXPECT_FALSE(none.station.has_value());
  for (int k = 0; k <= 20; ++k) d.Send(frame(1074, 23), at(k));
  d.Send(frame(1084, 23), at(20));
  const NMEAFix f = d.rover.Fix(at(22.5));
  EXPECT_EQ(f.quality, kFixFixed);
  ASSERT_TRUE(f.ageS.has_value());
  EXPECT_DOUBLE_EQ(*f.ageS, 2.5);
  EXPECT_EQ(f.station, 23);
  EXPECT_EQ(d.rover.NextChange(), at(30) + 1ns);
  EXPECT_EQ(d.rover.Fix(at(30)).quality, kFixFixed) << "10 s exactly is not more than 10 s";
  EXPECT_EQ(d.Quality(at(31)), kFixSingle);
  EXPECT_FALSE(d.rover.NextChange().has_value());
  EXPECT_EQ(d.log.str(),
            "rover: corrections from station 23\n"
            "rover: fix float after 5.0 s of corrections\n"
            "rover: fix fixed after 15.0 s of corrections\n"
            "rover: no correction for 11.0 s: fix single\n");
  const RoverStats& s = d.stats;
  EXPECT_EQ(s.corrections, 22u);
  EXPECT_EQ(s.messages, (std::map<int, std::uint64_t>{{1074, 21}, {1084, 1}}));
  EXPECT_EQ(s.station, 23);
  EXPECT_EQ(s.floatAt, 5s);
  EXPECT_EQ(s.fixedAt, 15s);
  EXPECT_EQ(s.best, kFixFixed);
  EXPECT_EQ(s.losses, 1u);
  EXPECT_EQ(s.quality, kFixSingle);
}

// Only whole MSM frames with a correct CRC are corrections.
TEST(Rover, WhatIsNoCorrection) {
  Bytes damaged = frame(1077, 23);
  damaged[8] ^= 0x10;
  const struct {
    const char* what;
    Bytes each;
    std::uint64_t bad, other;
  } cases[] = {
      {"damaged MSM", damaged, 21, 0},
      {"station message", frame(1005, 23, 19), 0, 21},
      {"MSM beyond BeiDou", frame(1137, 23), 0, 21},
      {"no MSM number", frame(1070, 23), 0, 21},
      {"cut to its number", frame(1077, 23, 2), 0, 21},
  };
  for (const auto& c : cases) {
    driven d(rover());
    for (int k = 0; k <= 20; ++k) {
      d.Send(c.each, at(k));
      EXPECT_EQ(d.Quality(at(k)), kFixSingle) << c.what << " at " << k << " s";
    }
    EXPECT_EQ(d.stats.corrections, 0u) << c.what;
    EXPECT_EQ(d.stats.badCRC, c.bad) << c.what;
    EXPECT_EQ(d.stats.otherFrames, c.other) << c.what;
    EXPECT_FALSE(d.rover.Fix(at(20)).ageS.has_value()) << c.what;
  }
}

// Another base, or a restart of the rover, starts the fix over.
TEST(Rover, AnotherStationOrAResetStartsOver) {
  driven d(rover());
  for (int k = 0; k <= 6; ++k) d.Send(frame(1077, 23), at(k));
  EXPECT_EQ(d.Quality(at(6)), kFixFloat);
  d.Send(frame(1077, 24), at(7));
  EXPECT_EQ(d.Quality(at(7)), kFixSingle);
  EXPECT_EQ(d.rover.Fix(at(7)).station, 24);
  for (int k = 8; k <= 12; ++k) d.Send(frame(1077, 24), at(k));
  EXPECT_EQ(d.Quality(at(12)), kFixFloat);
  EXPECT_NE(d.log.str().find("rover: corrections now from station 24: fix single\n"), std::string::npos) << d.log.str();

  // Half a frame before the power went is not finished by what follows.
  const Bytes f = frame(1077, 24);
  d.Send(Bytes(f.begin(), f.begin() + 10), at(13));
  d.rover.Reset();
  EXPECT_EQ(d.Quality(at(13)), kFixSingle);
  EXPECT_FALSE(d.rover.Fix(at(13)).ageS.has_value());
  d.Send(Bytes(f.begin() + 10, f.end()), at(13));
  d.Send(f, at(14));
  EXPECT_EQ(d.stats.corrections, 13u + 1u);
  EXPECT_EQ(d.stats.floatAt, 5s) << "the first time counts";
}

}  // namespace
}  // namespace rxsim
