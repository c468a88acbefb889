#include "cmd/orvello-rxsim/summary.h"

#include <nlohmann/json.hpp>

#include "internal/text/format.h"

namespace rxsim {

std::string SummaryJson(const SimConfig& o, const Stats& s) {
  using nlohmann::json;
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
  for (const auto& [key, n] : s.alsOut) als[text::Sprintf("%02X %02X", key.first, key.second)] = n;
  json rtcm = json::object();
  for (const auto& [msg, n] : s.rtcmOut) rtcm[std::to_string(msg)] = n;
  json nmea = json::object();
  for (const auto& [address, n] : s.nmeaOut) nmea[address] = n;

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
      {"line", {{"receiver_baud", o.baud}, {"program_baud", s.programBaud}, {"noise", o.noise}, {"seed", o.seed}}},
  };
  if (!s.faults.empty()) doc["faults"] = s.faults;
  return doc.dump(2) + "\n";
}

}  // namespace rxsim
