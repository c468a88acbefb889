/*
 * Turns the settings and counters of a finished run into readable lines or a JSON document. Both
 * forms draw on the same SimConfig and Stats and change neither, so they can be written in either
 * order. The JSON for one receiver and for several comes from one shared builder, which keeps
 * their layout the same. The C/N0 figures are not among the counters: they are worked out again
 * from the station and seed, and appear in the JSON only.
 */
#include "cmd/orvello-rxsim/summary.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "cmd/orvello-rxsim/station.h"
#include "internal/als/groupsub.h"
#include "internal/text/format.h"

namespace rxsim {
namespace {

// Flushing after each line lets a reader at the other end of a pipe see it at once.
void line(std::ostream& out, const std::string& s) {
  out << s << '\n';
  out.flush();
}

std::string groupSub(const std::pair<int, int>& key) {
  // The casts keep only the low 8 bits, so group and sub must lie in 0 to 255 or two different
  // keys would get the same text.
  return als::GroupSubText(static_cast<std::uint8_t>(key.first), static_cast<std::uint8_t>(key.second));
}

// The C/N0 the MSMs carried, per constellation whose MSMs reached the device:
// each cell is sent alike in every epoch, so the figures over the cells are
// those over every value sent. The median is the lower one of an even count.
nlohmann::json sentCN0(const SimConfig& o, const Stats& s) {
  using nlohmann::json;
  // Starts as an array so that a run with nothing to tell gives [] and not null.
  json list = json::array();
  // With ephemerides the cells change with the sky: nothing to tell once.
  if (!o.station || !o.ephemeris.empty()) return list;
  // The same station and seed draw the same satellites and C/N0 again, so this sky matches one
  // built from them for sending. A change to how Sky draws its values must reach both.
  const Sky sky(o.st, o.seed);
  const struct {
    int base;
    const char* name;
  } kSystems[] = {{1070, "GPS"}, {1080, "GLONASS"}, {1090, "Galileo"}, {1110, "QZSS"}, {1120, "BeiDou"}};
  for (const auto& k : kSystems) {
    // Either MSM type is enough, since both carry the same cells: 1074 and 1077 both reduce to
    // 1070. IsMSM keeps out other numbers in the same ten.
    const bool sent = std::any_of(s.rtcmOut.begin(), s.rtcmOut.end(),
                                  [&](const auto& m) { return m.first / 10 * 10 == k.base && Sky::IsMSM(m.first); });
    if (!sent) continue;
    const std::vector<Sky::SentCN0> cells = sky.CN0Cells(k.base);
    // A station with no satellites has no cells, and front() and size() - 1 below need at least
    // one value.
    if (cells.empty()) continue;
    std::vector<int> values;
    json table = json::array();
    for (const Sky::SentCN0& c : cells) {
      values.push_back(c.cn0);
      table.push_back({{"prn", c.satellite}, {"signal_id", c.signal}, {"cn0", c.cn0}});
    }
    // Only the plain values are sorted; the table keeps its satellite and signal order. With four
    // values 38, 41, 44 and 47 the median index is (4 - 1) / 2 = 1, which gives 41.
    std::sort(values.begin(), values.end());
    list.push_back({{"system", k.name},
                    {"cn0_min", values.front()},
                    {"cn0_median", values[(values.size() - 1) / 2]},
                    {"cn0_max", values.back()},
                    {"cells", table}});
  }
  return list;
}

std::string at(const std::optional<std::chrono::nanoseconds>& t) {
  return t ? text::Sprintf("%.1f s", std::chrono::duration<double>(*t).count()) : "never";
}

// What a rover read and the fix it reached.
std::string roverLine(const RoverStats& r) {
  std::string types;
  for (const auto& [msg, n] : r.messages) {
    // Builds text such as "1005 x12, 1077 x60"; the separator goes before each entry but the
    // first.
    types += text::Sprintf("%s%d x%llu", types.empty() ? "" : ", ", msg, static_cast<unsigned long long>(n));
  }
  std::string s = text::Sprintf("rover: %llu corrections", static_cast<unsigned long long>(r.corrections));
  // A negative station means that none is known, so 0 is still printed as an ID. The JSON gives
  // null in that case.
  if (r.station >= 0) s += text::Sprintf(" from station %d", r.station);
  if (!types.empty()) s += " (" + types + ")";
  // The strings from at() are temporaries that live until the end of this statement, so their
  // c_str() pointers hold for the whole call.
  return s + text::Sprintf(
                 ", %llu frames with bad CRC, %llu other frames; float at %s, fixed at %s, "
                 "corrections lost %llu times; fix at the end: %s",
                 static_cast<unsigned long long>(r.badCRC), static_cast<unsigned long long>(r.otherFrames),
                 at(r.floatAt).c_str(), at(r.fixedAt).c_str(), static_cast<unsigned long long>(r.losses),
                 FixName(r.quality));
}

// Cuts to whole milliseconds, so 12.3456 s becomes 12.345. An unset time gives null, which a
// reader can tell from a fix at 0 s.
nlohmann::json seconds(const std::optional<std::chrono::nanoseconds>& t) {
  if (!t) return nullptr;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(*t).count()) / 1000;
}

nlohmann::json roverDoc(const RoverStats& r) {
  // Created as an object so that no messages gives {} instead of null; JSON keys are strings,
  // hence to_string.
  nlohmann::json messages = nlohmann::json::object();
  for (const auto& [msg, n] : r.messages) messages[std::to_string(msg)] = n;
  // "reached" comes from the best quality and "fix" from the one at the end, so the two differ
  // when a rover loses a fix it had.
  return {{"corrections", r.corrections},
          {"messages", messages},
          {"bad_crc", r.badCRC},
          {"other_frames", r.otherFrames},
          {"station_id", r.station >= 0 ? nlohmann::json(r.station) : nlohmann::json(nullptr)},
          {"reached", FixName(r.best)},
          {"float_at_s", seconds(r.floatAt)},
          {"fixed_at_s", seconds(r.fixedAt)},
          {"losses", r.losses},
          {"fix", FixName(r.quality)},
          {"quality", r.quality}};
}

}  // namespace

void WriteSummary(std::ostream& out, const SimConfig& o, const Stats& s) {
  line(out,
       text::Sprintf("summary: %d commands (%d ACK, %d NAK, %d silent), %d bad checksums, %llu bytes received, "
                     "%d RTCM frames sent (%d corrupted, %d dropped), %llu replay bytes sent, "
                     "%llu bytes undelivered",
                     s.commands, s.acks, s.naks, s.silent, s.invalid, static_cast<unsigned long long>(s.bytesIn),
                     s.framesSent, s.framesCorrupted, s.framesDropped, static_cast<unsigned long long>(s.replaySent),
                     static_cast<unsigned long long>(s.undelivered)));
  // Leaves out a heading that has no entries, so a quiet run prints few lines.
  auto list = [&out](const char* what, const std::string& items) {
    if (!items.empty()) line(out, std::string(what) + items);
  };
  std::string items;
  for (const auto& [key, v] : s.commandsBy) {
    items += (items.empty() ? "" : ", ") + groupSub(key) + text::Sprintf(" x%d", v.count);
  }
  list("received ALS: ", items);
  // The string is used again for each list; without clearing it the next list would repeat these
  // entries.
  items.clear();
  for (const auto& [key, n] : s.alsOut) {
    items += (items.empty() ? "" : ", ") + groupSub(key) + text::Sprintf(" x%llu", static_cast<unsigned long long>(n));
  }
  list("sent ALS: ", items);
  items.clear();
  for (const auto& [msg, n] : s.rtcmOut) {
    items += text::Sprintf("%s%d x%llu", items.empty() ? "" : ", ", msg, static_cast<unsigned long long>(n));
  }
  list("sent RTCM: ", items);
  items.clear();
  for (const auto& [address, n] : s.nmeaOut) {
    items += text::Sprintf("%s%s x%llu", items.empty() ? "" : ", ", address.c_str(),
                           static_cast<unsigned long long>(n));
  }
  list("sent NMEA: ", items);
  items.clear();
  for (const auto& [name, n] : s.faultEvents) {
    items += text::Sprintf("%s%s x%llu", items.empty() ? "" : ", ", name.c_str(), static_cast<unsigned long long>(n));
  }
  list("faults: ", items);
  if (o.rover) line(out, roverLine(s.rover));
  // The line figures are printed only if a baud rate or noise was set, while the JSON carries them
  // in every case.
  if (o.baud > 0 || o.faults.noise > 0) {
    line(out, text::Sprintf("line: %llu bytes delivered, %llu garbled out, %llu garbled in, %llu damaged out, "
                            "%llu damaged in",
                            static_cast<unsigned long long>(s.bytesOut), static_cast<unsigned long long>(s.garbledOut),
                            static_cast<unsigned long long>(s.garbledIn), static_cast<unsigned long long>(s.noiseOut),
                            static_cast<unsigned long long>(s.noiseIn)));
  }
}

namespace {

// Builds the document for one receiver. Its sections are there even when their counts are zero,
// except for faults and rover, which are added only when they apply.
nlohmann::json summaryDoc(const SimConfig& o, const Stats& s) {
  using nlohmann::json;
  // Received commands form an array with group and sub as numbers, because each has several
  // counts; sent messages need one count each and are keyed by text.
  json commands = json::array();
  for (const auto& [key, v] : s.commandsBy) {
    commands.push_back({{"group", key.first},
                        {"sub", key.second},
                        {"count", v.count},
                        {"ack", v.ack},
                        {"nak", v.nak},
                        {"silent", v.silent}});
  }
  json als = json::object();
  for (const auto& [key, n] : s.alsOut) als[groupSub(key)] = n;
  json rtcm = json::object();
  for (const auto& [msg, n] : s.rtcmOut) rtcm[std::to_string(msg)] = n;
  json nmea = json::object();
  for (const auto& [address, n] : s.nmeaOut) nmea[address] = n;

  // The JSON library makes an object of a braced list only if each element is a pair that starts
  // with a string. One entry of another shape would turn its whole section into an array.
  json doc = {
      {"received",
       {{"bytes", s.bytesIn},
        {"commands", s.commands},
        {"bad_checksums", s.invalid},
        {"garbled_bytes", s.garbledIn},
        {"damaged_bytes", s.noiseIn},
        {"als", commands}}},
      {"answers", {{"ack", s.acks}, {"nak", s.naks}, {"silent", s.silent}}},
      {"sent",
       {{"bytes", s.bytesOut},
        {"als", als},
        {"rtcm", rtcm},
        {"nmea", nmea},
        {"als_damaged", s.alsDamagedOut},
        {"rtcm_damaged", s.rtcmDamagedOut},
        {"nmea_damaged", s.nmeaDamagedOut},
        {"replay_bytes", s.replayOut},
        {"garbled_bytes", s.garbledOut},
        {"damaged_bytes", s.noiseOut},
        {"rtcm_dropped", s.framesDropped},
        {"undelivered_bytes", s.undelivered}}},
      {"line",
       {{"receiver_baud", o.baud}, {"program_baud", s.programBaud}, {"noise", o.faults.noise}, {"seed", o.seed}}},
  };
  if (!s.faultEvents.empty()) doc["faults"] = s.faultEvents;
  // Has to follow the building of doc, as it adds to the "sent" object. With ephemerides the key
  // is still there, with an empty list.
  if (o.station) doc["sent"]["cn0"] = sentCN0(o, s);
  if (o.rover) doc["rover"] = roverDoc(s.rover);
  return doc;
}

}  // namespace

// dump throws on text that is not valid UTF-8, so the NMEA addresses and fault names used as keys
// must be valid.
std::string SummaryJSON(const SimConfig& o, const Stats& s) { return summaryDoc(o, s).dump(2) + "\n"; }

std::string SummariesJSON(const std::vector<ReceiverSummary>& receivers) {
  nlohmann::json all = nlohmann::json::array();
  for (const ReceiverSummary& r : receivers) {
    // Config and stats are read through here without a check, so both must be set for each
    // receiver.
    nlohmann::json doc = summaryDoc(*r.config, *r.stats);
    doc["receiver"] = r.receiver;
    doc["device"] = r.device;
    all.push_back(std::move(doc));
  }
  // Receivers keep the order they were given in, and an empty list gives [].
  return all.dump(2) + "\n";
}

}  // namespace rxsim
