/*
 * Presents the reference station as text lines or as JSON, from two sources that must describe the
 * same stream. The scan::Summary passed in supplies positions, equipment and the satellite
 * extremes, while the tracker's own latest_ holds the newest satellite counts, filled by OnMSM.
 * Lines and JSON change nothing and choose the same data: the last position in the summary, all
 * equipment entries, and the constellations with at least one MSM frame.
 */
#include "internal/report/station.h"

#include "internal/text/format.h"
#include "internal/text/quote.h"

namespace report {
namespace {

// Joins the descriptors that are present into one comma-separated text; empty ones leave no trace.
std::string equipmentText(const rtcm::Descriptors& d) {
  std::string s;
  // The receiver's own text: quoted, so that control characters in it reach
  // the terminal escaped rather than retitling or clearing it.
  auto add = [&s](const std::string& label, const std::string& v) {
    // The separator depends on what is already in the text, so whichever field comes first gets no
    // leading comma.
    if (!v.empty()) s += (s.empty() ? "" : ", ") + label + " " + text::Quote(v);
  };
  add("antenna", d.antenna);
  add("antenna serial", d.antennaSerial);
  // The setup number is shown only with an antenna. Its fixed leading comma is right because a
  // non-empty antenna has already put text in front.
  if (!d.antenna.empty()) s += text::Sprintf(", setup %d", d.setupId);
  add("receiver", d.receiverType);
  add("firmware", d.firmware);
  add("receiver serial", d.receiverSerial);
  return s;
}

}  // namespace

// Unlike the text form, this keeps empty fields and the setup number in place, so readers find the
// same keys for any station.
nlohmann::json EquipmentJSON(const rtcm::Descriptors& d) {
  return {{"station_id", d.stationId},          {"antenna", d.antenna},
          {"antenna_serial", d.antennaSerial},  {"setup_id", d.setupId},
          {"receiver_type", d.receiverType},    {"firmware", d.firmware},
          {"receiver_serial", d.receiverSerial}};
}

std::vector<std::string> StationTracker::Lines(const scan::Summary& s) const {
  std::vector<std::string> lines;
  if (!s.stations.empty()) {
    // The last entry stands for the current position; back() needs the emptiness check above.
    const rtcm::StationPosition& p = s.stations.back().position;
    const rtcm::Geodetic g = rtcm::ToWGS84(rtcm::StationMetres(p.x), rtcm::StationMetres(p.y),
                                           rtcm::StationMetres(p.z));
    lines.push_back(text::Sprintf("station %d (%d): X %.4f  Y %.4f  Z %.4f m", p.stationId, p.messageNumber,
                                  rtcm::StationMetres(p.x), rtcm::StationMetres(p.y), rtcm::StationMetres(p.z)));
    std::string l = text::Sprintf("        lat %.8f  lon %.8f  height %.4f m", g.latitude, g.longitude, g.height);
    if (p.hasHeight) l += text::Sprintf("  antenna height %.4f m", rtcm::StationMetres(p.antennaHeight));
    lines.push_back(l);
    // A single known position needs no history line.
    if (s.stations.size() > 1) {
      lines.push_back(text::Sprintf("        position changed %llu times (%zu positions seen)",
                                    static_cast<unsigned long long>(s.stationChanges), s.stations.size()));
    }
  }
  for (const scan::EquipmentSeen& e : s.equipment) {
    lines.push_back(text::Sprintf("station %d equipment: ", e.descriptors.stationId) + equipmentText(e.descriptors));
  }
  std::string sats;
  for (int c = 0; c < rtcm::kConstellations; ++c) {
    // A constellation without frames still has a zero in latest_, which would otherwise print as a
    // count.
    if (s.msm[static_cast<std::size_t>(c)].frames == 0) continue;
    // The name is copied into a std::string to give %s a terminated string; that temporary lives
    // until the call is done.
    sats += text::Sprintf("  %s %d", std::string(rtcm::ConstellationName(static_cast<rtcm::Constellation>(c))).c_str(),
                          latest_[static_cast<std::size_t>(c)]);
  }
  // Entries bring their own two leading spaces, so the label needs none.
  if (!sats.empty()) lines.push_back("satellites" + sats);
  return lines;
}

// "equipment" and "msm" are written even when empty, as an array and an object; "position" exists
// only once a station position has come.
nlohmann::json StationTracker::JSON(const scan::Summary& s) const {
  nlohmann::json j = nlohmann::json::object();
  if (!s.stations.empty()) {
    const rtcm::StationPosition& p = s.stations.back().position;
    const rtcm::Geodetic g = rtcm::ToWGS84(rtcm::StationMetres(p.x), rtcm::StationMetres(p.y),
                                           rtcm::StationMetres(p.z));
    nlohmann::json pos = {{"station_id", p.stationId},       {"message", p.messageNumber},
                          {"x_m", rtcm::StationMetres(p.x)}, {"y_m", rtcm::StationMetres(p.y)},
                          {"z_m", rtcm::StationMetres(p.z)}, {"latitude_deg", g.latitude},
                          {"longitude_deg", g.longitude},    {"height_m", g.height},
                          {"changes", s.stationChanges}};
    // The key is left out when the message carried no height, so that absence can't be read as
    // zero metres.
    if (p.hasHeight) pos["antenna_height_m"] = rtcm::StationMetres(p.antennaHeight);
    j["position"] = std::move(pos);
  }
  nlohmann::json eq = nlohmann::json::array();
  for (const scan::EquipmentSeen& e : s.equipment) eq.push_back(EquipmentJSON(e.descriptors));
  j["equipment"] = std::move(eq);
  nlohmann::json sats = nlohmann::json::object();
  for (int c = 0; c < rtcm::kConstellations; ++c) {
    const scan::MSMStats& m = s.msm[static_cast<std::size_t>(c)];
    if (m.frames == 0) continue;
    // The newest count comes from the tracker, the frame total and the extremes from the summary.
    sats[std::string(rtcm::ConstellationName(static_cast<rtcm::Constellation>(c)))] = {
        {"frames", m.frames},
        {"satellites", latest_[static_cast<std::size_t>(c)]},
        {"min_satellites", m.minSatellites},
        {"max_satellites", m.maxSatellites}};
  }
  j["msm"] = std::move(sats);
  return j;
}

}  // namespace report
