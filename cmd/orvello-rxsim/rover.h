// A rover's reading of the corrections that arrive on its line, and the fix
// they give it, apart from any device. Time is passed in, so the fix can be
// driven by a real clock or by a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include "cmd/orvello-rxsim/nmea.h"
#include "cmd/orvello-rxsim/options.h"
#include "cmd/orvello-rxsim/packets.h"

namespace rxsim {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// GGA's fix qualities a rover reports.
inline constexpr int kFixSingle = 1;
inline constexpr int kFixFixed = 4;
inline constexpr int kFixFloat = 5;

// "single", "float" or "fixed".
const char* FixName(int quality);

struct RoverStats {
  std::uint64_t corrections = 0;          // valid MSM frames
  std::map<int, std::uint64_t> messages;  // the corrections by message number
  std::uint64_t otherFrames = 0;          // valid frames of other types
  std::uint64_t badCRC = 0;               // frames whose CRC did not match
  int station = -1;                       // of the last correction; -1 before any
  int best = kFixSingle;
  // After the start, when the fix first was float and fixed.
  std::optional<std::chrono::nanoseconds> floatAt, fixedAt;
  std::uint64_t losses = 0;  // times the corrections stopped for longer than -rover-lost
  int quality = kFixSingle;  // the fix as it last stood
};

class Rover {
 public:
  // The fix times come from o; `start` is what floatAt and fixedAt count from.
  Rover(const SimConfig& o, Time start);

  // One byte from the line at `now`. Returns the offset of the earliest
  // valid frame (of any type) it completes: those bytes are no other
  // protocol's.
  std::optional<std::uint64_t> Hear(std::uint8_t b, Time now, RoverStats& s, std::ostream& log);
  // Gives up a frame under way that began at `offset` or later.
  void DropFrom(std::uint64_t offset) { reader_.DropFrom(offset); }

  // Moves the fix on by time alone: corrections that stopped.
  void Update(Time now, RoverStats& s, std::ostream& log);
  // When Update next changes the fix; none without corrections.
  std::optional<Time> NextChange() const;

  // What GGA says at t.
  NMEAFix Fix(Time t) const;

  // The power went: the corrections so far and a frame half read are forgotten.
  void Reset();

 private:
  void correction(const RTCMIn& f, Time now, RoverStats& s, std::ostream& log);
  void expire(Time now, RoverStats& s, std::ostream& log);

  std::chrono::nanoseconds float_, fixed_, lost_;
  Time start_;
  RTCMReader reader_;
  std::vector<RTCMIn> read_;
  // The corrections under way: since when, the last one, from which station.
  std::optional<Time> since_, last_;
  int station_ = -1;
  int quality_ = kFixSingle;
};

}  // namespace rxsim
