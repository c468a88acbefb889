// The reference station as the live commands show it: position, equipment
// and the satellites of the latest MSM epoch per constellation, from the
// analyser of `scan`.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/rtcm/messages.h"
#include "internal/scan/analyzer.h"

namespace report {

// What a 1007, 1008 or 1033 says is at the station, as the JSON of scan and
// monitor gives it: {"station_id","antenna","antenna_serial","setup_id",
// "receiver_type","firmware","receiver_serial"}.
nlohmann::json EquipmentJSON(const rtcm::Descriptors& d);

class StationTracker {
 public:
  // The latest epoch's satellites; the summary keeps only least and most.
  void OnMSM(const rtcm::MSMHeader& h) { latest_[static_cast<std::size_t>(h.system)] = h.satellites; }

  // Empty when no station message nor MSM frame has come.
  std::vector<std::string> Lines(const scan::Summary& s) const;
  nlohmann::json JSON(const scan::Summary& s) const;

 private:
  std::array<int, rtcm::kConstellations> latest_{};
};

}  // namespace report
