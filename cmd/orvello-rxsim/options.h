// Command line of the receiver simulator.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"

namespace rxsim {

// Command numbers (1-based order of arrival) an option applies to.
struct Selection {
  bool all = false;
  std::set<int> numbers;
  bool Has(int n) const { return all || numbers.count(n) != 0; }
  bool Empty() const { return !all && numbers.empty(); }
  bool operator==(const Selection&) const = default;
};

// What a base station tells about itself in its station messages.
struct Station {
  int id = 0;
  std::array<double, 3> ecef{};  // metres, filled from -llh when -ecef is not given
  std::array<double, 3> llh{};   // degrees, degrees, metres; from -ecef when that is given
  double antennaHeight = 0;      // metres, sent in 1006
  int satellites = 8;            // tracked per constellation
  std::string antenna = "SIMANT";
  int antennaSetup = 0;
  std::string antennaSerial = "A0001";
  std::string receiver = "ORVELLO-RXSIM";
  std::string firmware = "1.0";
  std::string receiverSerial = "R0001";
  bool operator==(const Station&) const = default;
};

// A part of the site's sky hidden from the antenna (a wall, a tree): the
// azimuths from fromDeg up to toDeg (through north when fromDeg > toDeg),
// below belowDeg of elevation. Not a fault: it is where the station stands.
struct Obstruction {
  double fromDeg = 0, toDeg = 0, belowDeg = 0;
  bool operator==(const Obstruction&) const = default;
};

// The faults a receiver plays, as one record: a receiver that -faulty leaves
// out gets Faults{} whole, so a fault added here is reset there too.
struct Faults {
  Selection nak;
  Selection silent;         // wins over nak and nakGroups
  std::set<int> nakGroups;  // command groups refused whatever their number
  int corruptEvery = 0;
  bool zeroLength = false;
  int hangupAfter = 0;
  // Field events: the device vanishes this long after the start (0: never)
  // and returns this long after vanishing (0: stays away).
  std::chrono::nanoseconds unplugAfter{0};
  std::chrono::nanoseconds replugAfter{0};
  // After acknowledging this group:sub the receiver restarts, away from the
  // bus for rebootTime. Group -1: never.
  int rebootGroup = -1, rebootSub = -1;
  std::chrono::nanoseconds rebootTime = std::chrono::seconds(2);
  double noise = 0;  // chance of each byte on the line to be damaged

  bool operator==(const Faults&) const = default;
};

// What the simulated receiver is and does, as its command line set it: its
// answers and faults, its streams, its station. Read-only once parsed.
struct SimConfig {
  bool help = false;
  std::string link;  // symlink to the device, removed at exit
  // Receivers played side by side, each on its own device; the faults apply
  // to those in `faulty` (1-based), to all when it is empty.
  int count = 1;
  std::set<int> faulty;
  Faults faults;
  std::chrono::nanoseconds delayMin{0};  // each answer waits a time in [min, max]
  std::chrono::nanoseconds delayMax{0};
  std::vector<int> rtcm;  // message numbers generated each period
  std::chrono::nanoseconds rate = std::chrono::seconds(1);
  int rtcmSize = 19;                        // payload bytes of a generated frame without modelled content
  int rtcmAfter = 0;                        // commands to receive before streaming starts
  std::chrono::nanoseconds streamDelay{0};  // from then on, before the first streamed byte
  std::string replay;
  std::int64_t replayRate = 23040;  // bytes per second: 230400 baud, 8N1
  bool flood = false;
  std::chrono::nanoseconds duration{0};  // 0: until interrupted
  bool exitOnClose = false;

  std::uint64_t seed = 1;         // every random choice follows from it
  std::int64_t baud = 0;          // the receiver's line speed; 0 takes any speed
  std::vector<std::string> nmea;  // sentence types: GGA, RMC, GSA, GSV
  std::chrono::nanoseconds nmeaRate = std::chrono::seconds(1);
  bool station = false;
  Station st;                  // with -rover, st.llh is where the rover stands
  bool positionGiven = false;  // by -llh or -ecef
  // A recording whose broadcast ephemerides the station sends again and
  // observes the satellites of, on the recording's time; what hides them.
  std::string ephemeris;
  std::vector<Obstruction> obstructions;
  // A rover reads the corrections arriving on its line and reports the fix
  // they give in GGA: float once they have come for roverFloat, fixed once
  // for roverFixed, single again when none came for longer than roverLost.
  bool rover = false;
  std::chrono::nanoseconds roverFloat = std::chrono::seconds(5);
  std::chrono::nanoseconds roverFixed = std::chrono::seconds(15);
  std::chrono::nanoseconds roverLost = std::chrono::seconds(10);
  std::string summaryJSON;  // file for the closing summary as JSON
  // Already in the device when the first program opens it: what an earlier
  // run left unread, or an answer the receiver sent early.
  std::vector<std::uint8_t> waiting;

  // Whether any byte stream besides the replies is configured.
  bool Streams() const { return !rtcm.empty() || !replay.empty() || faults.zeroLength || !nmea.empty(); }
  bool operator==(const SimConfig&) const = default;
};

// What receiver k (1-based) of o.count plays: its own seed (receiver 1
// keeps -seed, so one receiver of many repeats a single run), its own link
// (PATH-k when there are several) and the faults only if -faulty names it.
SimConfig ForReceiver(const SimConfig& o, int k);

// Parses the arguments after the program name: "-name value", "--name value"
// or "-name=value"; switches take no value or "=true"/"=false".
std::pair<SimConfig, errs::Error> ParseOptions(const std::vector<std::string>& args);

void WriteUsage(std::ostream& out, std::string_view program);

}  // namespace rxsim
