// orvtool scan: what a recording of receiver output holds.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/pagefile.h"
#include "internal/als/groupsub.h"
#include "internal/expect/expect.h"
#include "internal/fsys/read.h"
#include "internal/fsys/replace.h"
#include "internal/report/cn0.h"
#include "internal/report/htmlpage.h"
#include "internal/report/jsonout.h"
#include "internal/report/sky.h"
#include "internal/report/station.h"
#include "internal/scan/analyzer.h"
#include "internal/scan/sky.h"
#include "internal/text/format.h"
#include "internal/text/quote.h"

namespace orvtool {

namespace {

using nlohmann::json;

// Above this share of bytes outside any frame a recording is suspect.
constexpr double kSuspectShare = 0.10;
// Used by both totalsText and totalsJSON, so the warning reads the same in either report.
constexpr const char* kSuspectText =
    "a high share of bytes is outside any frame: a wrong baud rate or a damaged recording?";

// Works in integers so that no digit is lost to rounding. The sign is written apart from the
// number because the whole part can be 0: -5 gives "-0.0005", and -12345 gives "-1.2345". The %04
// padding relies on 10000 units to the metre.
std::string metresText(std::int64_t tenthMillimetres) {
  const char* sign = tenthMillimetres < 0 ? "-" : "";
  const std::uint64_t v = tenthMillimetres < 0 ? static_cast<std::uint64_t>(-tenthMillimetres)
                                               : static_cast<std::uint64_t>(tenthMillimetres);
  constexpr auto kUnits = static_cast<std::uint64_t>(rtcm::kStationUnitsPerMetre);  // four decimals
  return text::Sprintf("%s%llu.%04llu", sign, static_cast<unsigned long long>(v / kUnits),
                       static_cast<unsigned long long>(v % kUnits));
}

// 3723004 ms gives 01:02:03.004. The hours are not wrapped at 24, so a value of 86400000 shows as
// 24:00:00.000.
std::string timeOfDay(std::uint32_t ms) {
  return text::Sprintf("%02u:%02u:%02u.%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// GLONASS epochs pack a day and a time of day into one number, so they are split first; the other
// constellations' epochs are printed as plain milliseconds of the week. epochJSON makes the same
// distinction.
std::string epochText(rtcm::Constellation c, std::uint32_t epoch) {
  if (c == rtcm::Constellation::kGLONASS) {
    const rtcm::GlonassEpoch e = rtcm::SplitGlonassEpoch(epoch);
    return text::Sprintf("day %d %s", e.day, timeOfDay(e.msOfDay).c_str());
  }
  return text::Sprintf("%u ms of week", epoch);
}

json epochJSON(rtcm::Constellation c, std::uint32_t epoch) {
  if (c == rtcm::Constellation::kGLONASS) {
    const rtcm::GlonassEpoch e = rtcm::SplitGlonassEpoch(epoch);
    return {{"day", e.day}, {"ms_of_day", e.msOfDay}, {"time_of_day", timeOfDay(e.msOfDay)}};
  }
  return {{"ms_of_week", epoch}};
}

std::string groupSub(std::uint16_t key) { return als::GroupSubText(key); }

// The key holds the group in its high byte and the sub in its low byte: 0x0601 becomes group 6,
// sub 1. The map's order makes the list ascend by group and then by sub.
json groupSubList(const std::map<std::uint16_t, std::uint64_t>& m) {
  json list = json::array();
  for (const auto& [key, count] : m) {
    list.push_back({{"group", key >> 8}, {"sub", key & 0xFF}, {"count", count}});
  }
  return list;
}

// Each report section is worked out once into the facts below and rendered
// twice, as text and as JSON, so the two reports cannot tell different stories.

// The share outside any frame, and whether it makes the recording suspect.
struct totalsRow {
  std::uint64_t outside;
  double share;
  bool suspect;
};

// The comparison is strict: a share equal to kSuspectShare raises no warning.
totalsRow totalsOf(const scan::Summary& s) {
  return {s.OutsideBytes(), s.UnframedShare(), s.UnframedShare() > kSuspectShare};
}

void totalsText(std::ostream& out, const std::string& name, const scan::Summary& s, const totalsRow& t) {
  out << name << ": " << s.bytes << " bytes\n";
  out << "  ALS packets " << s.alsPackets << ", RTCM 3 frames " << s.rtcmFrames << ", NMEA sentences "
      << s.nmeaSentences << '\n';
  out << "  failures: ALS checksum " << s.alsChecksumFailures << ", RTCM CRC " << s.rtcmCRCFailures
      << ", NMEA checksum " << s.nmeaChecksumFailures << '\n';
  // The text mentions malformed MSM frames only when there are some; rtcmJSON carries the count
  // even when it is 0.
  if (s.msmMalformed > 0) {
    out << "  MSM frames with more cells than they hold: " << s.msmMalformed << " (damage; cells not read)\n";
  }
  out << "  outside any frame: " << t.outside << " bytes (" << text::Sprintf("%.1f", 100 * t.share) << "%)\n";
  if (t.suspect) out << "  warning: " << kSuspectText << '\n';
}

json totalsJSON(const std::string& name, const scan::Summary& s, const totalsRow& t) {
  json j = {{"file", name}, {"bytes", s.bytes}, {"outside_bytes", t.outside}, {"outside_share", t.share}};
  // The key is present only for a suspect recording, so its presence is itself the signal.
  if (t.suspect) j["warning"] = kSuspectText;
  return j;
}

// Packets by group and sub, and the commands the (negative) acknowledgements
// name; the text shows the section only when there were packets.
void alsText(std::ostream& out, const scan::Summary& s) {
  if (s.alsPackets == 0) return;
  out << "ALS\n";
  for (const auto& [key, count] : s.alsTypes) out << "  " << groupSub(key) << "  " << count << " packets\n";
  // Writes one line: the total, then each command answered with its count. A total of 0 leaves the
  // line out. Both kinds of answer share it so that their layout stays alike.
  auto answers = [&out](const char* what, std::uint64_t total, const std::map<std::uint16_t, std::uint64_t>& m) {
    if (total == 0) return;
    out << "  " << what << ' ' << total << ':';
    for (const auto& [key, count] : m) out << ' ' << groupSub(key) << " x" << count;
    out << '\n';
  };
  answers("acknowledgements", s.acks, s.acked);
  answers("negative acknowledgements", s.naks, s.nacked);
}

json alsJSON(const scan::Summary& s) {
  return {{"packets", s.alsPackets},
          {"checksum_failures", s.alsChecksumFailures},
          {"types", groupSubList(s.alsTypes)},
          {"acks", s.acks},
          {"naks", s.naks},
          {"acked", groupSubList(s.acked)},
          {"nacked", groupSubList(s.nacked)}};
}

// The message types seen, by number.
struct rtcmRow {
  // The index into Summary::rtcmTypes, which is the message number itself.
  std::size_t number;
  // Points into the Summary, so a row must not outlive it.
  const scan::TypeStats* stats;
};

// rtcmTypes has a slot for each number whether seen or not; slots with a count of 0 are skipped,
// and the rows come out in ascending order of number.
std::vector<rtcmRow> rtcmRows(const scan::Summary& s) {
  std::vector<rtcmRow> rows;
  for (std::size_t n = 0; n < s.rtcmTypes.size(); ++n) {
    if (s.rtcmTypes[n].count > 0) rows.push_back({n, &s.rtcmTypes[n]});
  }
  return rows;
}

std::string_view rtcmName(const rtcmRow& r) { return rtcm::MessageName(static_cast<int>(r.number)); }

void rtcmText(std::ostream& out, const scan::Summary& s, const std::vector<rtcmRow>& rows) {
  // Tests the frame total and not the rows, so the heading appears as soon as any frame was
  // counted.
  if (s.rtcmFrames == 0) return;
  out << "RTCM 3\n  type  frames  first offset  last offset  name\n";
  for (const rtcmRow& r : rows) {
    const scan::TypeStats& t = *r.stats;
    out << text::Sprintf("  %4zu  %6llu  %12llu  %11llu  ", r.number, static_cast<unsigned long long>(t.count),
                         static_cast<unsigned long long>(t.first), static_cast<unsigned long long>(t.last))
        << rtcmName(r) << '\n';
  }
}

json rtcmJSON(const scan::Summary& s, const std::vector<rtcmRow>& rows) {
  json types = json::array();
  for (const rtcmRow& r : rows) {
    const scan::TypeStats& t = *r.stats;
    types.push_back({{"number", r.number},
                     {"name", rtcmName(r)},
                     {"count", t.count},
                     {"first_offset", t.first},
                     {"last_offset", t.last}});
  }
  return {{"frames", s.rtcmFrames},
          {"crc_failures", s.rtcmCRCFailures},
          {"msm_malformed", s.msmMalformed},
          {"types", types}};
}

// The text report gives NMEA its totals line only; the addresses are in the JSON.
json nmeaJSON(const scan::Summary& s) {
  json types = json::array();
  for (const auto& [address, count] : s.nmeaTypes) types.push_back({{"address", address}, {"count", count}});
  return {{"sentences", s.nmeaSentences},
          {"checksum_failures", s.nmeaChecksumFailures},
          {"types", types},
          {"other_types", s.nmeaOtherTypes}};
}

// A station position with its WGS-84 reading.
struct positionRow {
  const scan::StationSeen* seen;
  rtcm::Geodetic wgs84;
};

// The conversion to latitude, longitude and height is done here once per station, so the text and
// the JSON start from the same doubles and differ only in how they format them.
std::vector<positionRow> positionRows(const scan::Summary& s) {
  std::vector<positionRow> rows;
  for (const scan::StationSeen& st : s.stations) {
    const rtcm::StationPosition& p = st.position;
    rows.push_back({&st, rtcm::ToWGS84(rtcm::StationMetres(p.x), rtcm::StationMetres(p.y), rtcm::StationMetres(p.z))});
  }
  return rows;
}

void positionsText(std::ostream& out, const scan::Summary& s, const std::vector<positionRow>& rows) {
  for (const positionRow& r : rows) {
    const scan::StationSeen& st = *r.seen;
    const rtcm::StationPosition& p = st.position;
    // The ECEF coordinates are formatted from the stored integers by metresText, while the WGS-84
    // values are computed doubles and are rounded: nine decimals for degrees, four for the height.
    out << "  " << p.messageNumber << " station " << p.stationId << ": ECEF X " << metresText(p.x) << " m, Y "
        << metresText(p.y) << " m, Z " << metresText(p.z) << " m\n";
    out << "    WGS-84 latitude " << text::Sprintf("%.9f", r.wgs84.latitude) << ", longitude "
        << text::Sprintf("%.9f", r.wgs84.longitude) << ", height " << text::Sprintf("%.4f", r.wgs84.height) << " m";
    // Not every position carries an antenna height. The text leaves it out then, and the JSON
    // writes null, so that a missing height is not read as 0 m.
    if (p.hasHeight) out << "; antenna height " << metresText(p.antennaHeight) << " m";
    out << '\n' << "    " << st.frames << " frames, offsets " << st.first << " to " << st.last << '\n';
  }
  // Only the first kMaxStations positions are kept in detail; frames of any others are counted
  // here, so the report shows that its list is not complete.
  if (s.otherStationFrames > 0) {
    out << "  " << s.otherStationFrames << " more frames of further positions, not listed (the first "
        << scan::kMaxStations << " are)\n";
  }
  if (s.stationChanges > 0) {
    out << "  the position changed " << s.stationChanges << " times: a moved station, or recordings spliced together\n";
  }
}

// Adds its keys straight to the file's object and returns nothing: the list and its two counters
// sit beside "bytes" and "als", not inside a section of their own. equipmentJSON does the same.
void positionsJSON(json& j, const scan::Summary& s, const std::vector<positionRow>& rows) {
  json stations = json::array();
  for (const positionRow& r : rows) {
    const scan::StationSeen& st = *r.seen;
    const rtcm::StationPosition& p = st.position;
    stations.push_back({{"message", p.messageNumber},
                        {"station_id", p.stationId},
                        {"itrf_year", p.itrfYear},
                        {"x_m", rtcm::StationMetres(p.x)},
                        {"y_m", rtcm::StationMetres(p.y)},
                        {"z_m", rtcm::StationMetres(p.z)},
                        {"latitude_deg", r.wgs84.latitude},
                        {"longitude_deg", r.wgs84.longitude},
                        {"height_m", r.wgs84.height},
                        {"antenna_height_m", p.hasHeight ? json(rtcm::StationMetres(p.antennaHeight)) : json()},
                        {"frames", st.frames},
                        {"first_offset", st.first},
                        {"last_offset", st.last}});
  }
  j["stations"] = stations;
  j["station_changes"] = s.stationChanges;
  j["other_station_frames"] = s.otherStationFrames;
}

void equipmentText(std::ostream& out, const scan::Summary& s) {
  for (const scan::EquipmentSeen& e : s.equipment) {
    const rtcm::Descriptors& d = e.descriptors;
    out << "  station " << d.stationId << " equipment: antenna " << text::Quote(d.antenna) << ", serial "
        << text::Quote(d.antennaSerial) << ", setup " << d.setupId;
    // The receiver part is shown when at least one of its three fields is filled. The others then
    // appear as quoted empty strings, which tells the reader that they were sent empty or not at
    // all.
    if (!d.receiverType.empty() || !d.firmware.empty() || !d.receiverSerial.empty()) {
      out << "; receiver " << text::Quote(d.receiverType) << ", firmware " << text::Quote(d.firmware) << ", serial "
          << text::Quote(d.receiverSerial);
    }
    out << '\n';
  }
  if (s.otherEquipmentFrames > 0) {
    out << "  " << s.otherEquipmentFrames << " more frames of further stations' equipment, not listed (the first "
        << scan::kMaxStations << " are)\n";
  }
  if (s.equipmentChanges > 0) out << "  the equipment description changed " << s.equipmentChanges << " times\n";
}

void equipmentJSON(json& j, const scan::Summary& s) {
  json equipment = json::array();
  for (const scan::EquipmentSeen& e : s.equipment) {
    json one = report::EquipmentJSON(e.descriptors);
    // The frame count belongs to the scan and not to the descriptors, so it is added to the object
    // that EquipmentJSON returns.
    one["frames"] = e.frames;
    equipment.push_back(std::move(one));
  }
  j["equipment"] = equipment;
  j["equipment_changes"] = s.equipmentChanges;
  j["other_equipment_frames"] = s.otherEquipmentFrames;
}

// The constellations that sent MSM frames.
struct msmRow {
  rtcm::Constellation system;
  const scan::MSMStats* stats;
};

std::vector<msmRow> msmRows(const scan::Summary& s) {
  std::vector<msmRow> rows;
  // The index into Summary::msm is the numeric value of the Constellation, so the cast below
  // recovers the system and the rows follow the order of the enumeration.
  for (int i = 0; i < rtcm::kConstellations; ++i) {
    const scan::MSMStats& m = s.msm[static_cast<std::size_t>(i)];
    if (m.frames > 0) rows.push_back({static_cast<rtcm::Constellation>(i), &m});
  }
  return rows;
}

void msmText(std::ostream& out, const std::vector<msmRow>& rows) {
  if (rows.empty()) return;
  out << "MSM\n";
  for (const msmRow& r : rows) {
    const scan::MSMStats& m = *r.stats;
    // The name is copied into a std::string because the %s conversion needs a terminated C string.
    out << text::Sprintf("  %-8s", std::string(rtcm::ConstellationName(r.system)).c_str()) << m.frames << " frames, "
        << m.minSatellites << " to " << m.maxSatellites << " satellites, epoch " << epochText(r.system, m.firstEpoch)
        << " to " << epochText(r.system, m.lastEpoch) << '\n';
  }
}

json msmJSON(const std::vector<msmRow>& rows) {
  json msm = json::array();
  for (const msmRow& r : rows) {
    const scan::MSMStats& m = *r.stats;
    msm.push_back({{"system", rtcm::ConstellationName(r.system)},
                   {"frames", m.frames},
                   {"min_satellites", m.minSatellites},
                   {"max_satellites", m.maxSatellites},
                   {"first_epoch", epochJSON(r.system, m.firstEpoch)},
                   {"last_epoch", epochJSON(r.system, m.lastEpoch)}});
  }
  return msm;
}

// The facts of every section of one file's report.
struct fileReport {
  // A reference, and the rows beside it point into the same Summary. A fileReport is therefore
  // good only while that Summary lives; scanOne uses it up within the expression that makes it.
  const scan::Summary& summary;
  totalsRow totals;
  std::vector<rtcmRow> rtcm;
  std::vector<positionRow> positions;
  std::vector<msmRow> msm;
};

// The initialisers follow the order of fileReport's members, so a new member needs its value in
// the matching place.
fileReport reportOf(const scan::Summary& s) { return {s, totalsOf(s), rtcmRows(s), positionRows(s), msmRows(s)}; }

// Epochs and signal strength; with -sats one line per satellite.
void signalsText(std::ostream& out, const scan::Signals& sig, bool sats, const scan::SkyWatch* sky) {
  // Leaving here also keeps a recording without epochs away from the get<double>() calls below,
  // which throw on a value that is not a number.
  if (sig.Epochs() == 0) return;
  const nlohmann::json t = report::EpochTimeJSON(sig);
  out << "Signals\n  " << sig.Epochs() << " epochs";
  if (sig.IncompleteEpochs() > 0) out << " (" << sig.IncompleteEpochs() << " without their last message)";
  out << ", GPS seconds of week "
      << text::Sprintf("%.3f to %.3f (%.3f s)", t["first"].get<double>(), t["last"].get<double>(),
                       t["span_s"].get<double>())
      << '\n';
  for (const std::string& l : report::SignalSystemLines(sig, false)) out << "  " << l << '\n';
  if (!sats) return;
  for (const std::string& l : report::SignalSatelliteLines(sig)) {
    // The line starts with the satellite's RINEX name (G03, S20).
    std::string range;
    if (sky && l.size() >= 3) {
      for (int i = 0; i < rtcm::kConstellations && range.empty(); ++i) {
        const auto c = static_cast<rtcm::Constellation>(i);
        // The constellation is found by comparing the line's first letter with each system's own;
        // the loop ends as soon as one of them yields a range.
        if (scan::SystemLetter(c) != l[0]) continue;
        // Reads the two digits after the letter: G03 gives 3.
        const int n = (l[1] - '0') * 10 + (l[2] - '0');
        // SBAS names count from S20 while the sky numbers its satellites from 1, so 19 is taken
        // off: S20 becomes 1. The other systems' numbers are used as they stand.
        range = report::SkyRangeText(*sky, c, c == rtcm::Constellation::kSBAS ? n - 19 : n);
      }
    }
    out << "    " << l << (range.empty() ? "" : "  " + range) << '\n';
  }
}

void printReport(std::ostream& out, const std::string& name, const fileReport& r) {
  const scan::Summary& s = r.summary;
  totalsText(out, name, s, r.totals);
  alsText(out, s);
  rtcmText(out, s, r.rtcm);
  // The heading covers both positions and equipment, so it is printed once if either list has an
  // entry.
  if (!s.stations.empty() || !s.equipment.empty()) {
    out << "Station\n";
    positionsText(out, s, r.positions);
    equipmentText(out, s);
  }
  msmText(out, r.msm);
}

// Holds what the Summary alone can tell. scanOne adds the time, signal, sky and expectation keys
// afterwards, since those come from other objects.
json reportJSON(const std::string& name, const fileReport& r) {
  const scan::Summary& s = r.summary;
  json j = totalsJSON(name, s, r.totals);
  j["als"] = alsJSON(s);
  j["rtcm"] = rtcmJSON(s, r.rtcm);
  j["nmea"] = nmeaJSON(s);
  positionsJSON(j, s, r.positions);
  equipmentJSON(j, s);
  j["msm"] = msmJSON(r.msm);
  return j;
}

// What scan does with every file.
struct scanSettings {
  bool asJSON = false;
  bool sats = false;
  bool page = false;  // -html: each file's part of the page
  std::vector<expect::ExpectRule> rules;
  // The sampling step in milliseconds. CmdScan refuses values below 1 before any file is scanned.
  long long skyMs = 0;
  // When set, it is used for the sky instead of a position taken from the stream.
  std::optional<orbit::Vec3> position;
};

// One file scanned: its text report printed, or its JSON document and page
// part kept for the end.
struct scanned {
  int status = kExitOK;
  bool reported = false;  // a file that could not be read at all has no report
  // With -json each scanned file gets one: the full report, or only the name and the error when
  // nothing could be read.
  std::optional<json> doc;
  std::optional<std::string> page;
};

// `first`: no report was printed before this one.
scanned scanOne(const std::string& file, const scanSettings& s, const Env& env, bool first) {
  scanned r;
  report::Timeline timeline = report::Timeline::ForRecording();
  scan::Listener* page = s.page ? &timeline : nullptr;
  std::optional<expect::Expectations> judge;
  std::optional<expect::ExpectListener> tap;
  // emplace returns a reference to the new Expectations, which the tap writes to, so judge must
  // stay in place for as long as the tap is used. The tap is also given the timeline, or null
  // without -html.
  if (!s.rules.empty()) tap.emplace(judge.emplace(s.rules, expect::Expectations::Timing::kEpochs), page);
  // The sky's next listener is the tap when there are rules, otherwise the timeline, otherwise
  // null.
  scan::SkyWatch sky(tap ? &*tap : page, s.skyMs, s.position);
  // The page's sky plot colours the tracks by the C/N0 the sky does not keep.
  std::optional<report::TrackCN0> colours;
  if (s.page) colours.emplace(&sky, s.skyMs);
  // The analyzer reports to the colours when there is a page, and directly to the sky when there
  // is none.
  scan::Analyzer analyzer(colours ? static_cast<scan::Listener*>(&*colours) : &sky);
  auto take = [&analyzer](std::span<const std::uint8_t> chunk) { analyzer.Feed(chunk); };
  const std::string name = file == "-" ? "standard input" : file;
  // Both readers hand their data to the analyzer in chunks, so a recording need not fit in memory.
  // The error they return is true only on failure.
  if (errs::Error err = file == "-" ? fsys::ReadStreamChunks(env.in, take) : fsys::ReadFileChunks(file, take)) {
    // What was read before a failure is still reported. The message starts
    // with the file's name, the form editors and CI systems link.
    env.err << name << ": " << err.Message() << '\n';
    env.err.flush();
    r.status = kExitProblems;
    // Nothing at all was read, so there is no report and no page part, and `reported` stays false.
    // With at least one byte read the function carries on with what it has, keeping the failing
    // status.
    if (analyzer.Result().bytes == 0) {
      if (s.asJSON) r.doc = json{{"file", name}, {"error", err.Message()}};
      return r;
    }
  }
  // The order follows the chain: the sky is flushed before the tap it points to, so anything it
  // still hands on arrives before the tap is flushed. The judge gets the sky after that and gives
  // its verdicts last.
  sky.Flush();
  if (tap) tap->Flush();
  if (judge) judge->Sky(&sky);
  const std::vector<expect::Verdict> verdicts = judge ? judge->Judge() : std::vector<expect::Verdict>{};
  // A failed rule sets the same exit status as a read error. Holding rules do not reset it, so an
  // earlier read error stands.
  if (!expect::AllHold(verdicts)) r.status = kExitProblems;
  if (s.page) {
    // The verdicts are passed as a null pointer when there were no rules, which lets the page tell
    // "nothing was asked" from an empty list. The part is rendered here because the sky, the
    // timeline and the colours end with this call.
    r.page = report::RenderPart({name, analyzer.Result(), timeline, judge ? &verdicts : nullptr, &sky,
                                 colours ? &*colours : nullptr});
  }
  r.reported = true;
  if (s.asJSON) {
    // Starts from the Summary's sections and adds those worked out by the signals, the sky and the
    // judge. "expectations" is present only when rules were given.
    json j = reportJSON(name, reportOf(analyzer.Result()));
    j["time"] = report::EpochTimeJSON(analyzer.SignalResult());
    j["signal_systems"] = report::SignalSystemsJSON(analyzer.SignalResult());
    j["signals"] = report::SignalTableJSON(analyzer.SignalResult());
    j["sky"] = report::SkyJSON(sky);
    j["cn0_by_elevation"] = report::CN0ByElevationJSON(sky);
    j["hidden"] = report::HiddenJSON(sky);
    if (judge) j["expectations"] = expect::VerdictsJSON(verdicts);
    // Kept and not printed: the output is a single document, so CmdScan collects the files'
    // objects and writes them together at the end.
    r.doc = std::move(j);
    return r;
  }
  // The blank line separates two reports, so none comes before the first one or after the last.
  if (!first) env.out << '\n';
  printReport(env.out, name, reportOf(analyzer.Result()));
  signalsText(env.out, analyzer.SignalResult(), s.sats, &sky);
  const std::vector<std::string> skyLines = report::SkyLines(sky);
  if (!skyLines.empty()) env.out << "Sky\n";
  for (const std::string& l : skyLines) env.out << "  " << l << '\n';
  if (judge) env.out << "Expectations\n";
  for (const std::string& l : expect::VerdictLines(verdicts)) env.out << "  " << l << '\n';
  // Flushed after each file, so a finished report is visible while the next recording is still
  // being read.
  env.out.flush();
  return r;
}

}  // namespace

// Checks every option and the page's path before it opens a recording, then scans the files in
// order. The exit status is that of the worst file: one failure is kept while the rest are still
// scanned.
int CmdScan(const std::vector<std::string>& args, const Env& env) {
  scanSettings s;
  std::string html;
  CommandFlags opts("scan", "[-json] [-sats] [-html REPORT] [FILE...|-]",
                    "Reads recorded receiver output (files, or standard input when there is none or\n"
                    "for -) and reports what it holds: ALS packets, RTCM 3 frames and NMEA sentences,\n"
                    "checksum failures, bytes outside any frame, the reference station's position\n"
                    "and equipment, the MSM observations per constellation, their epochs and the\n"
                    "signal strength (C/N0) per constellation and signal. Offsets count bytes\n"
                    "from the start of each file. A file that cannot be read is reported and the\n"
                    "others are still scanned. Exit status 1 only when a file could not be read\n"
                    "or an -expect rule failed: damaged frames and bytes outside any frame are\n"
                    "reported, not failed.\n");
  opts.Bool(&s.asJSON, "json", "print one JSON document instead of the report");
  std::optional<std::string> expect;  // an empty value is an error, not "no rules"
  opts.Bool(&s.sats, "sats", "list each satellite's signals and their mean C/N0 in the report");
  opts.String(&expect, "expect", "RULES",
              "judge each file by RULES, e.g. 1005@10s,1077,station=7,sats>=6,cn0>=38 (see the manual)");
  opts.String(&html, "html", "REPORT", "also write an HTML page of pictures and tables, a part per file");
  std::chrono::nanoseconds skyEvery = std::chrono::seconds(30);
  opts.Wait(&skyEvery, "sky-every", "DUR", "sample the JSON sky tracks at GPS times of week that are multiples of DUR");
  std::string positionText;
  opts.String(&positionText, "position", "LAT,LON,H",
              "the antenna's position (degrees, metres on WGS-84) instead of the stream's 1005/1006");
  std::vector<std::string> files;
  // A result of 0 or more is an exit status and ends the command; a negative one means that the
  // arguments were read and the work can begin.
  if (int st = opts.Parse(args, files, env); st >= 0) return st;
  if (expect) {
    auto [parsed, err] = expect::ParseExpectations(*expect);
    if (err) return opts.UsageError("-expect: " + err.Message(), env);
    s.rules = std::move(parsed);
  }
  if (!positionText.empty()) {
    auto [p, err] = report::ParsePosition(positionText);
    if (err) return opts.UsageError("-position: " + err.Message(), env);
    s.position = p;
  }
  s.skyMs = std::chrono::duration_cast<std::chrono::milliseconds>(skyEvery).count();
  // The first test refuses zero, negative and sub-millisecond steps. The second catches what the
  // cast would silently cut off: 1.5 ms becomes 1 with 500000 ns left over, and is refused.
  if (s.skyMs < 1 || skyEvery % std::chrono::milliseconds(1) != std::chrono::nanoseconds(0)) {
    return opts.UsageError("-sky-every: want a whole number of milliseconds", env);
  }
  if (files.empty()) files.push_back("-");
  s.page = !html.empty();
  if (s.page) {
    // Standard input has no path that could clash with the page's, so only named files are
    // compared.
    std::vector<std::string> named;
    for (const std::string& f : files) {
      if (f != "-") named.push_back(f);
    }
    if (std::string why = PagePathConflict(html, named); !why.empty()) return opts.UsageError(why, env);
    // Before the scan: a long one is not spent for a page that cannot be kept.
    if (errs::Error err = fsys::CheckWritable(html)) {
      env.err << "failed to write the HTML report: " << err.Message() << '\n';
      env.err.flush();
      return kExitProblems;
    }
  }

  int status = kExitOK;
  json docs = json::array();
  std::vector<std::string> pages;  // the HTML part of each file, in order
  bool first = true;
  for (const std::string& file : files) {
    // Output that can no longer be written ends the work: the caller reports it.
    if (env.out.bad()) return kExitProblems;
    scanned r = scanOne(file, s, env, first);
    // Only ever raised, never reset: a later file that scans well does not hide an earlier
    // failure.
    if (r.status != kExitOK) status = kExitProblems;
    if (r.doc) docs.push_back(std::move(*r.doc));
    if (r.page) pages.push_back(std::move(*r.page));
    // Stays true past files that could not be read, so the first report that is printed has no
    // blank line above it even when earlier files failed.
    if (r.reported) first = false;
  }
  // Written once after the loop; "files" holds the objects in the order of the arguments,
  // including those that carry only an error.
  if (s.asJSON) env.out << report::JSONText(json{{"files", docs}});
  env.out.flush();
  if (s.page) {
    // The page is written after the report, so a failure here costs only the page: the text or
    // JSON has already been flushed.
    if (errs::Error err = WritePage(html, report::RenderPage("orvtool scan", pages))) {
      env.err << "failed to write the HTML report: " << err.Message() << '\n';
      env.err.flush();
      return kExitProblems;
    }
  }
  return status;
}

}  // namespace orvtool
