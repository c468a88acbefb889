/*
 * Turns the command line into a SimConfig, prints the help and derives the configuration of a
 * single receiver. define() registers the options for both ParseOptions and WriteUsage, so the
 * help describes what is accepted. Options with a text format are checked by small parsers as they
 * are read, and these return a reason, or an empty text on success. Integers are held wide in
 * unchecked until parsing is done, then range-checked and stored. Rules that span several options
 * come last, since options may be given in any order.
 */
#include "cmd/orvello-rxsim/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>

#include "cmd/orvello-rxsim/packets.h"
#include "cmd/orvello-rxsim/station.h"
#include "internal/flag/flag.h"
#include "internal/text/format.h"
#include "internal/text/hex.h"

namespace rxsim {
namespace {

using std::chrono::nanoseconds;

// Each receiver holds a pseudo-terminal, a thread and a few descriptors.
constexpr std::int64_t kMaxReceivers = 256;

// Reason texts for flag::FlagSet::Func: empty when the value was taken.
std::string intIn(std::string_view v, std::int64_t lo, std::int64_t hi, std::int64_t* out) {
  // *out is written just on success, so a refused value leaves the caller's number as it was.
  flag::IntResult r = flag::ParseInt(v);
  if (r.err != flag::NumError::kNone) return std::string(flag::NumErrorText(r.err));
  if (r.value < lo || r.value > hi) {
    return text::Sprintf("must be between %lld and %lld", static_cast<long long>(lo), static_cast<long long>(hi));
  }
  *out = r.value;
  return "";
}

// Returns at least one part: an empty text gives one empty part, and "1,,2" gives three with an
// empty one in the middle. The parts are views into v and live no longer than its text.
std::vector<std::string_view> split(std::string_view v) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t comma = v.find(',');
    parts.push_back(v.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    v.remove_prefix(comma + 1);
  }
}

// The narrowing cast relies on the caller's range: lo and hi must lie within int. After a failure
// *out holds the parts before the bad one.
std::string intList(std::string_view v, std::int64_t lo, std::int64_t hi, std::vector<int>* out) {
  out->clear();
  for (std::string_view part : split(v)) {
    std::int64_t n = 0;
    if (std::string why = intIn(part, lo, hi, &n); !why.empty()) return why;
    out->push_back(static_cast<int>(n));
  }
  return "";
}

std::string selection(std::string_view v, Selection* out) {
  *out = Selection{};
  if (v == "all") {
    out->all = true;
    return "";
  }
  std::vector<int> list;
  if (std::string why = intList(v, 1, std::numeric_limits<int>::max(), &list); !why.empty()) return why;
  // A set, so order and repeats in the list do not matter: "3,2,3" selects commands 2 and 3.
  out->numbers.insert(list.begin(), list.end());
  return "";
}

std::string number(std::string_view v, double lo, double hi, double* out) {
  double d = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  // The whole text has to be used up, so "1.5x" is refused, and so is a leading plus sign, which
  // from_chars does not take.
  if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return "parse error";
  // Written as a negated "inside" test so that NaN, which from_chars accepts, fails it; comparing
  // with d < lo || d > hi would let it through.
  if (!(d >= lo && d <= hi)) return text::Sprintf("must be between %g and %g", lo, hi);
  *out = d;
  return "";
}

std::string numbers3(std::string_view v, const std::array<double, 3>& lo, const std::array<double, 3>& hi,
                     std::array<double, 3>* out) {
  std::vector<std::string_view> parts = split(v);
  if (parts.size() != 3) return "want three numbers separated by commas";
  for (std::size_t i = 0; i < 3; ++i) {
    // Numbers go straight into *out, so a failure at the third leaves the first two already
    // replaced.
    if (std::string why = number(parts[i], lo[i], hi[i], &(*out)[i]); !why.empty()) return why;
  }
  return "";
}

// "20ms-80ms" or a single duration.
std::string delayRange(std::string_view v, SimConfig* o) {
  // The search starts at index 1 so that a leading minus is read as a sign and not as the
  // separator: "-5ms" becomes one negative duration and is refused below. "20ms-80ms" splits at
  // index 4. A single duration serves as both ends.
  std::size_t dash = v.find('-', 1);
  flag::DurationResult lo = flag::ParseDuration(v.substr(0, dash));
  flag::DurationResult hi = dash == std::string_view::npos ? lo : flag::ParseDuration(v.substr(dash + 1));
  if (lo.err != flag::NumError::kNone) return std::string(flag::NumErrorText(lo.err));
  if (hi.err != flag::NumError::kNone) return std::string(flag::NumErrorText(hi.err));
  if (lo.value < nanoseconds(0) || hi.value < lo.value) return "want DUR or MIN-MAX with 0 <= MIN <= MAX";
  o->delayMin = lo.value;
  o->delayMax = hi.value;
  return "";
}

// Hex digits, spaces between bytes allowed.
std::string hexBytes(std::string_view v, std::vector<std::uint8_t>* out) {
  out->clear();
  std::string digits;
  for (char c : v) {
    // Spaces are dropped before the digits are paired, so "F1 D9" and "F1D9" both give the two
    // bytes F1 and D9.
    if (c == ' ') continue;
    if (text::HexDigitValue(static_cast<unsigned char>(c)) < 0) return "want hex digits, e.g. F1D9050102";
    digits += c;
  }
  if (digits.empty() || digits.size() % 2 != 0) return "want an even number of hex digits";
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out->push_back(static_cast<std::uint8_t>(text::HexDigitValue(static_cast<unsigned char>(digits[i])) << 4 |
                                             text::HexDigitValue(static_cast<unsigned char>(digits[i + 1]))));
  }
  return "";
}

// "06:09": a command's group and sub, hex bytes.
std::string groupSub(std::string_view v, int* group, int* sub) {
  const std::size_t colon = v.find(':');
  std::vector<std::uint8_t> g, s;
  // hexBytes takes any number of bytes, hence the size checks. It also wants whole bytes, so "6:9"
  // is refused where "06:09" gives group 6 and sub 9.
  if (colon == std::string_view::npos || !hexBytes(v.substr(0, colon), &g).empty() ||
      !hexBytes(v.substr(colon + 1), &s).empty() || g.size() != 1 || s.size() != 1) {
    return "want GROUP:SUB as two hex bytes, e.g. 06:09";
  }
  *group = g[0];
  *sub = s[0];
  return "";
}

std::string nmeaList(std::string_view v, std::vector<std::string>* out) {
  out->clear();
  for (std::string_view part : split(v)) {
    std::string t(part);
    // Changes ASCII letters only and does not depend on the locale, so "gga" is taken as GGA.
    for (char& c : t) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (t != "GGA" && t != "RMC" && t != "GSA" && t != "GSV") return "sentence types are GGA, RMC, GSA, GSV";
    // Repeats are dropped and the first mention keeps its place, since the order of the list is
    // the order in which the sentences go out.
    if (std::find(out->begin(), out->end(), t) == out->end()) out->push_back(t);
  }
  return "";
}

// "40-90:30": azimuths 40° to 90°, below 30° of elevation.
std::string obstruction(std::string_view v, std::vector<Obstruction>* out) {
  // Azimuths cannot be negative, so the first dash is the separator. With "-5-90:30" it stands at
  // index 0, and the empty first azimuth is refused as a parse error.
  const std::size_t dash = v.find('-'), colon = v.find(':');
  if (dash == std::string_view::npos || colon == std::string_view::npos || colon < dash) {
    return "want AZ1-AZ2:EL in degrees, e.g. 40-90:30";
  }
  Obstruction o;
  if (std::string why = number(v.substr(0, dash), 0, 360, &o.fromDeg); !why.empty()) return "azimuth: " + why;
  if (std::string why = number(v.substr(dash + 1, colon - dash - 1), 0, 360, &o.toDeg); !why.empty()) {
    return "azimuth: " + why;
  }
  if (std::string why = number(v.substr(colon + 1), 0, 90, &o.belowDeg); !why.empty()) return "elevation: " + why;
  // AZ1 above AZ2 is allowed, as that sector runs through north. Equal ends are refused, though
  // "0-360:10" passes because its ends differ as numbers.
  if (o.fromDeg == o.toDeg) return "an empty sector: AZ1 and AZ2 are the same";
  // Adds to the list where the other list parsers start by clearing theirs: this is what makes
  // -obstruct repeatable.
  out->push_back(o);
  return "";
}

// "2,5-7": receiver numbers, each from 1 on.
std::string numberList(std::string_view v, std::set<int>* out) {
  out->clear();
  for (std::string_view part : split(v)) {
    const std::size_t dash = part.find('-');
    std::int64_t lo = 0, hi = 0;
    // For "2,5-7" the part "2" has no dash and becomes the range 2 to 2, and the result is 2, 5, 6
    // and 7. The bound on both ends also bounds the loop below. Whether so many receivers exist is
    // checked in ParseOptions, when -count is known.
    if (std::string why = intIn(part.substr(0, dash), 1, kMaxReceivers, &lo); !why.empty()) return why;
    hi = lo;
    if (dash != std::string_view::npos) {
      if (std::string why = intIn(part.substr(dash + 1), 1, kMaxReceivers, &hi); !why.empty()) return why;
      if (hi < lo) return "a range runs from low to high, e.g. 2-4";
    }
    for (std::int64_t n = lo; n <= hi; ++n) out->insert(static_cast<int>(n));
  }
  return "";
}

// An integer option, read wide and stored narrow once its range holds, so
// that its one line in define() says all of it.
struct intOption {
  const char* name;
  std::int64_t lo, hi;
  // Writes the value to its place in the configuration, narrowing it if need be. To be called
  // after value was found within lo and hi.
  std::function<void(std::int64_t)> store;
  std::int64_t value = 0;
};

// What the options give before ParseOptions checks it and puts it into the
// configuration: the integers as read (wide, their ranges not yet checked)
// and the position as given.
struct unchecked {
  std::deque<intOption> ints;  // a deque: the flag set keeps pointers to the values
  // Record that an option was given, which the values cannot tell: a position equal to the default
  // still counts as given.
  bool llhGiven = false, ecefGiven = false;
  std::array<double, 3> llh{46.5, 7.5, 550};

  // Registers the option on the wide value of a new entry and remembers where it belongs. The
  // target *to is not touched until ParseOptions calls store, so it must outlive the parse, and
  // integer fields of the configuration must not be relied on before then.
  template <class T>
  void Int(flag::FlagSet& fs, T* to, const char* name, std::int64_t def, std::int64_t lo, std::int64_t hi,
           std::string usage) {
    ints.push_back(intOption{name, lo, hi, [to](std::int64_t v) { *to = static_cast<T>(v); }});
    fs.Int(&ints.back().value, name, def, std::move(usage));
  }
};

// Upper limit for options stored as int, so that the cast in store loses nothing.
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

// Where a rover stands unless told: about 2 km from the default base station.
constexpr std::array<double, 3> kRoverLlh{46.51, 7.52, 560};

// Registers the options with their defaults and help. The flag set keeps pointers and references
// into o and u, so both must stay alive and in place for as long as fs is used. Backquoted words
// in the help texts name the option's argument.
void define(flag::FlagSet& fs, SimConfig& o, unchecked& u) {
  fs.Func("link", "also reach the device through the symlink `PATH` (removed at exit)",
          [&o](std::string_view v) { return (o.link = v).empty() ? "needs a path" : ""; });
  u.Int(fs, &o.count, "count", 1, 1, kMaxReceivers,
        "play N receivers, each on its own device (and -link PATH-k)\nwith its own seed, 1..256");
  fs.Func("faulty", "apply the faults only to the receivers in `LIST`\n(1-based, ranges allowed, e.g. 1,3-5)",
          [&o](std::string_view v) { return numberList(v, &o.faulty); });
  fs.Func("nak", "answer the commands in `LIST|all` (1-based arrival order, e.g. 2,3)\nwith NAK",
          [&o](std::string_view v) { return selection(v, &o.faults.nak); });
  fs.Func("silent", "leave the commands in `LIST|all` unanswered\n(wins over -nak and -nak-group)",
          [&o](std::string_view v) { return selection(v, &o.faults.silent); });
  // The list is read as integers and then turned into a set. 255 is the limit because a command's
  // group is one byte.
  fs.Func("nak-group", "refuse every command of the groups in `LIST`, e.g. 6,0x0A", [&o](std::string_view v) {
    std::vector<int> groups;
    std::string why = intList(v, 0, 255, &groups);
    o.faults.nakGroups = std::set<int>(groups.begin(), groups.end());
    return why;
  });
  fs.Func("delay", "wait `DUR|MIN-MAX` before each answer, e.g. 50ms or 20ms-80ms",
          [&o](std::string_view v) { return delayRange(v, &o); });
  // RTCM message numbers have 12 bits, hence 4095.
  fs.Func("rtcm", "generate RTCM 3 frames of the message numbers in `LIST`,\ne.g. 1005,1077",
          [&o](std::string_view v) { return intList(v, 0, 4095, &o.rtcm); });
  fs.Duration(&o.rate, "rate", std::chrono::seconds(1), "one frame of each -rtcm message per period");
  // Two bytes is the least that holds the 12-bit message number; 1023 is the most that the frame's
  // 10-bit length can state.
  u.Int(fs, &o.rtcmSize, "rtcm-size", 19, 2, kRTCMMaxPayload,
        "payload bytes of a generated frame without modelled\ncontent, 2..1023");
  u.Int(fs, &o.rtcmAfter, "rtcm-after", 0, 0, kIntMax,
        "start streaming once N commands have arrived\n(0: as soon as a program has the device open)");
  fs.Func("replay", "stream the capture `FILE` once instead of generated frames",
          [&o](std::string_view v) { return (o.replay = v).empty() ? "needs a file" : ""; });
  u.Int(fs, &o.replayRate, "replay-rate", 23040, 1, 1000000000, "replay speed in bytes per second");
  fs.Bool(&o.flood, "flood", false, "replay as fast as the reader takes the bytes");
  u.Int(fs, &o.faults.corruptEvery, "corrupt-every", 0, 0, kIntMax, "damage the CRC of every Nth generated frame");
  fs.Duration(&o.streamDelay, "stream-delay", nanoseconds(0),
              "wait this long after streaming is due (see -rtcm-after) before the first byte");
  fs.Bool(&o.faults.zeroLength, "zero-length", false, "send one D3 00 00 header when streaming starts");
  fs.Duration(&o.duration, "duration", nanoseconds(0), "stop after this long (0: until SIGINT or SIGTERM)");
  fs.Bool(&o.exitOnClose, "exit-on-close", false, "stop when the program that opened the device closes it");
  u.Int(fs, &o.faults.hangupAfter, "hangup-after", 0, 0, kIntMax, "close the device after answering N commands");
  fs.Duration(&o.faults.unplugAfter, "unplug-after", nanoseconds(0),
              "the device vanishes this long after the start, as an\nunplugged receiver does (0: never)");
  fs.Duration(&o.faults.replugAfter, "replug-after", nanoseconds(0),
              "it returns this long after vanishing, a new\npseudo-terminal under the same -link (0: never)");
  fs.Func("reboot-on", "restart after acknowledging the command `GROUP:SUB`\n(hex, e.g. 06:09): away for -reboot-time",
          [&o](std::string_view v) { return groupSub(v, &o.faults.rebootGroup, &o.faults.rebootSub); });
  fs.Duration(&o.faults.rebootTime, "reboot-time", std::chrono::seconds(2), "how long a restart keeps the device away");
  // The limits span the whole 64-bit range, so no seed is refused. A negative one wraps around
  // when stored unsigned.
  u.Int(fs, &o.seed, "seed", 1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
        "seed of every random choice (delays, noise, garbling,\nsatellites)");
  u.Int(fs, &o.baud, "baud", 0, 0, 100000000,
        "the receiver's line speed: a program that set another\n"
        "speed reads garbled bytes and is not understood (0: any)");
  fs.Func("nmea", "send the NMEA sentences in `LIST` (GGA,RMC,GSA,GSV)\neach -nmea-rate",
          [&o](std::string_view v) { return nmeaList(v, &o.nmea); });
  fs.Duration(&o.nmeaRate, "nmea-rate", std::chrono::seconds(1), "period of the NMEA sentences");
  fs.Func("noise", "damage each byte on the line with chance `RATE`, e.g. 0.001",
          [&o](std::string_view v) { return number(v, 0, 1, &o.faults.noise); });
  fs.Bool(&o.station, "station", false,
          "play a base station: 1005/1006, 1033 and MSM4/MSM7 frames of\n"
          "GPS, GLONASS, Galileo, QZSS and BeiDou with real content\n"
          "(default -rtcm 1005,1033,1074,1084,1094,1124; with\n"
          "-ephemeris 1114 too)");
  fs.Func("ephemeris",
          "with -station: send the broadcast ephemerides of the\n"
          "recording `FILE` and observe the satellites they put above\n"
          "the horizon, on the recording's time",
          [&o](std::string_view v) { return (o.ephemeris = v).empty() ? "needs a file" : ""; });
  fs.Func("obstruct",
          "with -ephemeris: hide the satellites at azimuths\n"
          "`AZ1-AZ2:EL` (degrees, through north when AZ1 > AZ2)\n"
          "below elevation EL; repeatable",
          [&o](std::string_view v) { return obstruction(v, &o.obstructions); });
  u.Int(fs, &o.st.id, "station-id", 0, 0, 4095, "reference station ID, 0..4095");
  // Goes straight into the station, whereas -llh is held in unchecked: its default is still needed
  // there when neither option is given, and ParseOptions computes the other form of the position
  // from whichever applies.
  fs.Func("ecef", "station's or rover's position `X,Y,Z`: ECEF in metres", [&o, &u](std::string_view v) {
    u.ecefGiven = true;
    // The greatest signed 38-bit number is 137438953471, which in units of 0.1 mm is 13743895.3471
    // m.
    constexpr double kLimit = 13743895.3471;  // what 38 bits of 0.1 mm hold
    return numbers3(v, {-kLimit, -kLimit, -kLimit}, {kLimit, kLimit, kLimit}, &o.st.ecef);
  });
  fs.Func("llh",
          "station's or rover's position `LAT,LON,H`: degrees and\n"
          "ellipsoidal metres (default 46.5,7.5,550; a rover's 46.51,7.52,560)",
          [&u](std::string_view v) {
            u.llhGiven = true;
            return numbers3(v, {-90, -180, -10000}, {90, 180, 100000}, &u.llh);
          });
  // 6.5535 m is 65535 steps of 0.1 mm, the most that the 16-bit height field of 1006 can hold.
  fs.Func("antenna-height", "antenna height in `METRES`, sent in 1006",
          [&o](std::string_view v) { return number(v, 0, 6.5535, &o.st.antennaHeight); });
  u.Int(fs, &o.st.satellites, "sats", 8, 1, 32, "satellites tracked per constellation, 1..32");
  fs.String(&o.st.antenna, "antenna", o.st.antenna, "antenna descriptor `TEXT` in 1033");
  u.Int(fs, &o.st.antennaSetup, "antenna-setup", 0, 0, 255, "antenna setup ID in 1033, 0..255");
  fs.String(&o.st.antennaSerial, "antenna-serial", o.st.antennaSerial, "antenna serial number `TEXT` in 1033");
  fs.String(&o.st.receiver, "receiver", o.st.receiver, "receiver type descriptor `TEXT` in 1033");
  fs.String(&o.st.firmware, "firmware", o.st.firmware, "receiver firmware version `TEXT` in 1033");
  fs.String(&o.st.receiverSerial, "receiver-serial", o.st.receiverSerial, "receiver serial number `TEXT` in 1033");
  fs.Bool(&o.rover, "rover", false,
          "play a rover: GGA each -nmea-rate (besides any other -nmea\n"
          "sentences), its fix from the RTCM 3 MSM corrections that arrive\n"
          "on the line: single without, float and fixed after they came for\n"
          "-rover-float and -rover-fixed");
  fs.Duration(&o.roverFloat, "rover-float", std::chrono::seconds(5),
              "a rover's corrections give a float fix after this long");
  fs.Duration(&o.roverFixed, "rover-fixed", std::chrono::seconds(15), "and a fixed one after this long");
  fs.Duration(&o.roverLost, "rover-lost", std::chrono::seconds(10),
              "without a correction for longer than this, a rover's\nfix is single again");
  fs.String(&o.summaryJSON, "summary-json", "", "also write the closing summary as JSON to `FILE`");
  fs.Func("waiting",
          "leave the bytes `HEX` in the device for the first program\n"
          "that opens it (e.g. an answer an earlier run left unread)",
          [&o](std::string_view v) { return hexBytes(v, &o.waiting); });
}

// A rover reads corrections; what would make it send any has no place beside it.
errs::Error roverRules(SimConfig& o) {
  // Whether a rover option was used is judged by comparing with SimConfig's own defaults. The
  // defaults given in define() must therefore match them, or runs without -rover would be refused.
  // Giving a default value explicitly goes unnoticed.
  const SimConfig defaults;
  if (!o.rover) {
    if (o.roverFloat != defaults.roverFloat || o.roverFixed != defaults.roverFixed ||
        o.roverLost != defaults.roverLost) {
      return errs::Error::New("-rover-float, -rover-fixed and -rover-lost need -rover");
    }
    return errs::Error();
  }
  // Has to come before the -rtcm check: by now -station may have filled in its default message
  // list, and the error would otherwise name an option the user never gave.
  if (o.station) return errs::Error::New("-rover and -station exclude each other: a rover reads corrections");
  if (!o.rtcm.empty()) return errs::Error::New("-rover and -rtcm exclude each other: a rover reads corrections");
  if (!o.replay.empty()) return errs::Error::New("-rover and -replay exclude each other");
  if (o.roverFloat < nanoseconds(0)) return errs::Error::New("-rover-float must not be negative");
  // Equal times are allowed, and then the fix can go from single to fixed without a float stage in
  // between.
  if (o.roverFixed < o.roverFloat) return errs::Error::New("-rover-fixed must not be shorter than -rover-float");
  if (o.roverLost <= nanoseconds(0)) return errs::Error::New("-rover-lost must be positive");
  // GGA is what a rover is read by; -nmea GGA,RMC with -rover still sends one.
  if (std::find(o.nmea.begin(), o.nmea.end(), "GGA") == o.nmea.end()) o.nmea.insert(o.nmea.begin(), "GGA");
  return errs::Error();
}

errs::Error rangeError(const char* name, std::int64_t lo, std::int64_t hi, std::int64_t got) {
  return errs::Error::New(text::Sprintf("-%s must be between %lld and %lld, got %lld", name, static_cast<long long>(lo),
                                        static_cast<long long>(hi), static_cast<long long>(got)));
}

}  // namespace

// k counts from 1. The result describes one receiver, so its count is 1 and the list of faulty
// receivers, which speaks of the whole group, is emptied; the decisions below read that list from
// o and not from the copy.
SimConfig ForReceiver(const SimConfig& o, int k) {
  SimConfig r = o;
  r.count = 1;
  r.faulty.clear();
  // Far apart for neighbouring k, so no two receivers draw alike.
  r.seed = o.seed + static_cast<std::uint64_t>(k - 1) * 0x9E3779B97F4A7C15ull;
  // With -count 3 and -link PATH the links are PATH-1 to PATH-3; a lone receiver gets PATH itself.
  if (o.count > 1 && !o.link.empty()) r.link = o.link + "-" + std::to_string(k);
  // An empty list means that the faults apply to each receiver. With -count 3 and -faulty 2,
  // receivers 1 and 3 go back to default Faults.
  if (!o.faulty.empty() && o.faulty.count(k) == 0) {
    r.faults = Faults{};
  }
  return r;
}

// On an error the configuration returned is half filled and not meant for use. The steps build on
// each other: parse, store the integers, settle the position, fill in the station's messages, then
// check the combinations.
std::pair<SimConfig, errs::Error> ParseOptions(const std::vector<std::string>& args) {
  SimConfig o;
  unchecked u;
  flag::FlagSet fs;
  define(fs, o, u);
  flag::Result r = fs.Parse(args);
  // Leaves before the checks, so help is shown even beside options that contradict each other.
  if (r.outcome == flag::Outcome::kHelp) {
    o.help = true;
    return {o, errs::Error()};
  }
  if (r.outcome == flag::Outcome::kFailed) return {o, errs::Error::New(r.message)};
  if (!r.rest.empty()) {
    return {o, errs::Error::New(text::Sprintf("unexpected argument \"%s\"", r.rest.front().c_str()))};
  }

  // Moves the integers into o. Code that reads o.count or another integer option must come after
  // this loop; before it the value given by the user is not there yet.
  for (const intOption& i : u.ints) {
    if (i.value < i.lo || i.value > i.hi) return {o, rangeError(i.name, i.lo, i.hi, i.value)};
    i.store(i.value);
  }

  if (o.rate <= nanoseconds(0)) return {o, errs::Error::New("-rate must be positive")};
  if (o.streamDelay < nanoseconds(0)) return {o, errs::Error::New("-stream-delay must not be negative")};
  if (o.nmeaRate <= nanoseconds(0)) return {o, errs::Error::New("-nmea-rate must be positive")};
  if (o.duration < nanoseconds(0)) return {o, errs::Error::New("-duration must be non-negative")};
  if (o.faults.unplugAfter < nanoseconds(0)) return {o, errs::Error::New("-unplug-after must not be negative")};
  if (o.faults.replugAfter < nanoseconds(0)) return {o, errs::Error::New("-replug-after must not be negative")};
  if (o.faults.replugAfter > nanoseconds(0) && o.faults.unplugAfter <= nanoseconds(0)) {
    return {o, errs::Error::New("-replug-after needs -unplug-after")};
  }
  if (o.faults.rebootTime <= nanoseconds(0)) return {o, errs::Error::New("-reboot-time must be positive")};
  if (u.ecefGiven && u.llhGiven) return {o, errs::Error::New("-ecef and -llh exclude each other")};
  o.positionGiven = u.llhGiven || u.ecefGiven;
  // Must precede the conversion below, which takes u.llh. A position given by the user, in either
  // form, is left alone.
  if (o.rover && !o.positionGiven) u.llh = kRoverLlh;
  // Whichever form was given, the other is computed from it, so that st.llh and st.ecef describe
  // the same point from here on.
  if (u.ecefGiven) {
    o.st.llh = LLHFromECEF(o.st.ecef);
  } else {
    o.st.llh = u.llh;
    o.st.ecef = ECEFFromLLH(u.llh[0], u.llh[1], u.llh[2]);
  }
  for (const std::string* s :
       {&o.st.antenna, &o.st.antennaSerial, &o.st.receiver, &o.st.firmware, &o.st.receiverSerial}) {
    if (s->size() > 31) return {o, errs::Error::New("1033 texts hold at most 31 characters: " + *s)};
  }
  // A list given with -rtcm wins over the station's default set.
  if (o.station && o.rtcm.empty()) {
    // A recording's sky holds QZSS too.
    o.rtcm = o.ephemeris.empty() ? std::vector<int>{1005, 1033, 1074, 1084, 1094, 1124}
                                 : std::vector<int>{1005, 1033, 1074, 1084, 1094, 1114, 1124};
  }
  if (!o.rtcm.empty() && !o.replay.empty()) return {o, errs::Error::New("-rtcm and -replay exclude each other")};
  if (o.station && !o.replay.empty()) return {o, errs::Error::New("-station and -replay exclude each other")};
  if (!o.ephemeris.empty() && !o.station) return {o, errs::Error::New("-ephemeris needs -station")};
  if (!o.obstructions.empty() && o.ephemeris.empty()) return {o, errs::Error::New("-obstruct needs -ephemeris")};
  if (o.flood && o.replay.empty()) return {o, errs::Error::New("-flood needs -replay")};
  // Runs after the options it looks at are settled, and may change o: it puts GGA first in the
  // sentence list of a rover that lacks it.
  if (errs::Error e = roverRules(o)) return {o, e};
  // The set is sorted, so its last element is the highest number. "-count 4 -faulty 6" fails with
  // "-faulty names receiver 6 of 4", whichever of the two options came first.
  if (!o.faulty.empty() && *o.faulty.rbegin() > o.count) {
    return {o, errs::Error::New(text::Sprintf("-faulty names receiver %d of %d", *o.faulty.rbegin(), o.count))};
  }
  return {o, errs::Error()};
}

// Registers the options on throwaway objects and parses nothing: o and u just give the flag set
// its defaults and targets. The line for -h is written by hand because define() does not register
// that option.
void WriteUsage(std::ostream& out, std::string_view program) {
  SimConfig o;
  unchecked u;
  flag::FlagSet fs;
  define(fs, o, u);
  out << "Usage: " << program << " [options]\n"
      << "Plays a GNSS receiver on a pseudo-terminal: prints \"device: PATH\" first,\n"
         "answers every valid ALS command with an ACK and can stream RTCM 3 frames\n"
         "and NMEA sentences, or play a rover that reads corrections.\n\n"
         "Options:\n";
  fs.WriteDefaults(out);
  out << "  -h                  show this help\n";
}

}  // namespace rxsim
