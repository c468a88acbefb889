// The reference station as the live commands show it: position, equipment
// and the satellites of the latest MSM epoch per constellation, from the
// analyser of `scan`.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/scan/analyzer.h"

namespace report {

class StationTracker {
 public:
  // The latest epoch's satellites; the summary keeps only least and most.
  void OnMSM(const rtcm::MSMHeader& h) { latest_[static_cast<std::size_t>(h.system)] = h.satellites; }

  // Empty when no station message nor MSM frame has come.
  std::vector<std::string> Lines(const scan::Summary& s) const;
  nlohmann::json Json(const scan::Summary& s) const;

 private:
  std::array<int, rtcm::kConstellations> latest_{};
};

}  // namespace report
