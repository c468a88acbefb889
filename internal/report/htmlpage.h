// The report page of `scan -html` and `monitor -html`: one HTML file that
// opens offline in any browser and can be mailed as it is. Style and
// pictures are inline (CSS, SVG) and nothing refers outside the file; every
// text that came with the stream (station descriptors are the receiver's own
// text) is escaped. Numbers a reader may want to copy are in tables beside
// the pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/expect/expect.h"
#include "internal/report/timeline.h"
#include "internal/scan/analyzer.h"
#include "internal/scan/latency.h"
#include "internal/scan/sky.h"

namespace report {

class TrackCN0;

// What one input (a recording, a live run) contributes to the page.
struct ReportPart {
  std::string name;  // the file or the device
  const scan::Summary& summary;
  const Timeline& timeline;
  // The judge's verdicts; none without expectations, and the section is
  // left out then.
  const std::vector<expect::Verdict>* expectations = nullptr;
  // The sky and its tracks' C/N0; the sky section is left out without it.
  const scan::SkyWatch* sky = nullptr;
  const TrackCN0* trackCN0 = nullptr;
  // A live run's epoch latency; the summary leaves it out without one.
  const scan::Latency* latency = nullptr;
};

// The strongest C/N0 of each satellite at the epochs the sky samples, which
// the sky's tracks do not keep: the colours of the sky plot. Passes every
// call on to `next`. Memory: a number per satellite and sample.
class TrackCN0 final : public scan::Listener {
 public:
  TrackCN0(scan::Listener* next, std::int64_t everyMs);

  void OnALSPacket(const als::Packet& p) override;
  void OnRTCMFrame(int type, std::span<const std::uint8_t> frame, std::uint64_t offset) override;
  void OnNMEASentence(std::string_view sentence, std::uint64_t offset) override;
  void OnStationPosition(const rtcm::StationPosition& p) override;
  void OnDescriptors(const rtcm::Descriptors& d) override;
  void OnMSMHeader(const rtcm::MSMHeader& h) override;
  void OnEpoch(const scan::Epoch& e) override;
  void OnMSM(const rtcm::MSM& m, const scan::Epoch& e) override;
  void OnRTCMFailure(std::uint64_t offset) override;

  // At a sample's time of week (seconds); none when the satellite was not
  // observed then or its cells carried no C/N0.
  std::optional<double> At(rtcm::Constellation system, int satellite, double tow) const;
  std::int64_t EveryMs() const { return everyMs_; }

 private:
  static std::uint64_t key(rtcm::Constellation system, int satellite, std::int64_t towMs);
  scan::Listener* next_;
  std::int64_t everyMs_;
  std::unordered_map<std::uint64_t, float> values_;
};

// The sky plot's data, apart from its drawing.
//
// A point of a track: where the satellite was at a sample and the C/N0
// level (kHeatLevels' colours) it was observed with.
inline constexpr int kSkyNotObserved = -1;  // predicted above the horizon, not observed
inline constexpr int kSkyNoCN0 = -2;        // observed, its cells without C/N0
struct SkyPoint {
  double azimuth = 0, elevation = 0;
  int level = kSkyNotObserved;
};
// A satellite's track as runs of samples that follow each other (a gap of
// more than one sampling, or the satellite's setting, splits it).
struct SkyPath {
  rtcm::Constellation system = rtcm::Constellation::kGPS;
  int satellite = 0;
  std::vector<std::vector<SkyPoint>> runs;
};
std::vector<SkyPath> SkyPaths(std::span<const scan::SkyTrack* const> tracks, const TrackCN0* cn0, std::int64_t everyMs);
// The level of a C/N0 in the report's colours: below 25, 25-30, ..., 50
// and above (dB-Hz).
int CN0Level(double cn0);
// Where a direction falls on the plot: north up, azimuth clockwise, the
// zenith at (0, 0) and the horizon on the unit circle.
struct PlotXY {
  double x = 0, y = 0;
};
PlotXY SkyXY(double azimuthDeg, double elevationDeg);
// One constellation and signal's median C/N0 by elevation: (the bin's
// middle elevation, its median) for each bin that had a cell.
struct CN0Curve {
  rtcm::Constellation system = rtcm::Constellation::kGPS;
  int signal = 0;
  std::string name;  // "GPS 1C"
  std::uint64_t cells = 0;
  std::vector<std::pair<double, double>> points;
};
std::vector<CN0Curve> CN0Curves(std::span<const scan::CN0ByElevation* const> c);
// Why a sky cannot be drawn, for the page; empty when it can.
std::string SkyMissing(const scan::SkyWatch& sky);

// Text for HTML content and attribute values: markup characters become
// references, control characters and bytes that are not UTF-8 a replacement
// sign, and the other characters that are not printable (direction
// overrides, invisible formatting) read \uXXXX, as the terminal shows them.
std::string HTMLEscape(std::string_view s);

// The part's sections, to be placed in a page.
std::string RenderPart(const ReportPart& part);

// The whole page around parts already rendered.
std::string RenderPage(std::string_view title, std::span<const std::string> parts);

}  // namespace report
