// The sky over the antenna, from what the stream itself carries: the
// broadcast ephemerides, the observations (MSM) and the station's position
// (1005/1006, or one given). Per satellite its track of azimuth and
// elevation sampled on the GPS time of week, the range of its directions
// while it was observed, and per constellation and signal the C/N0 by
// elevation. Work is per satellite and epoch, never per byte; memory is
// bounded by the satellites and the samples kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/orbit/orbit.h"
#include "internal/rtcm/ephemeris.h"
#include "internal/scan/analyzer.h"

namespace scan {

inline constexpr int kElevationBinDeg = 5;
inline constexpr int kElevationBins = 90 / kElevationBinDeg;
// A satellite's direction is worked out afresh once it is this old: it moves
// less than 0.1° in elevation meanwhile.
inline constexpr std::int64_t kDirectionReuseMs = 10000;
// Track samples kept per satellite: a day at the default 30 s.
inline constexpr std::size_t kMaxTrackSamples = 2880;

struct SkySample {
  double tow = 0;  // GPS seconds of the week
  double azimuth = 0, elevation = 0;
  bool observed = false;  // in that epoch's MSM
  bool healthy = true;    // as its ephemeris said then
};

struct SkyTrack {
  rtcm::Constellation system = rtcm::Constellation::kGPS;
  int satellite = 0;  // number in its constellation's MSM mask (G01 is 1)
  std::vector<SkySample> samples;
  // Over the epochs it was observed in, when a direction was known.
  bool seen = false;
  double minAzimuth = 0, maxAzimuth = 0, minElevation = 0, maxElevation = 0;
};

// The C/N0 values of one constellation and signal in one elevation bin, as
// a histogram of 1/16 dB-Hz steps (MSM7's resolution).
struct CN0Bin {
  std::uint64_t count = 0;
  std::vector<std::uint32_t> histogram;
  std::optional<double> Median() const;
};

struct CN0ByElevation {
  rtcm::Constellation system = rtcm::Constellation::kGPS;
  int signal = 0;  // signal ID
  std::array<CN0Bin, kElevationBins> bins;
};

// A sector of azimuth where satellites predicted above kHiddenAboveDeg were
// not observed: what the site hides.
inline constexpr int kSectorDeg = 10;
inline constexpr double kHiddenAboveDeg = 10;
struct HiddenSector {
  int sector = 0;      // its lower edge, degrees: 0, 10, ... 350
  int belowDeg = 0;    // nothing predicted at or above this was missed
  int satellites = 0;  // distinct satellites predicted above 10° and not observed
};

// A listener that works out the sky and passes every call on to `next`.
class SkyWatch final : public Listener {
 public:
  // everyMs: the track's sampling, on multiples of the GPS time of week.
  // position: the station's, when the stream's 1005/1006 are not to be used.
  SkyWatch(Listener* next, std::int64_t everyMs, std::optional<orbit::Vec3> position);

  void OnALSPacket(const als::Packet& p) override;
  void OnRTCMFrame(int type, std::span<const std::uint8_t> frame, std::uint64_t offset) override;
  void OnNMEASentence(std::string_view sentence, std::uint64_t offset) override;
  void OnStationPosition(const rtcm::StationPosition& p) override;
  void OnDescriptors(const rtcm::Descriptors& d) override;
  void OnMSMHeader(const rtcm::MSMHeader& h) override;
  void OnEpoch(const Epoch& e) override;
  void OnMSM(const rtcm::MSM& m, const Epoch& e) override;
  void OnRTCMFailure(std::uint64_t offset) override;

  // Takes the last sample epoch in: at the end of the stream.
  void Flush();

  // In (system, satellite) order.
  std::vector<const SkyTrack*> Tracks() const;
  const SkyTrack* Track(rtcm::Constellation system, int satellite) const;
  // In (system, signal) order.
  std::vector<const CN0ByElevation*> CN0() const;
  // The sectors where a healthy satellite of a constellation the stream
  // observes was predicted above 10° at a sample and not observed, by
  // azimuth.
  std::vector<HiddenSector> Hidden() const;
  // The highest elevation at which a healthy satellite of a constellation
  // the stream observes was predicted at a sample and not observed: 0 when
  // none was; none without a single sample.
  std::optional<double> HighestMissed() const;
  // The median C/N0 over every signal's cells at or above `elevationDeg` (a
  // multiple of the bins' 5°), and how many cells; none without a cell.
  std::optional<double> MedianCN0Above(int elevationDeg, std::uint64_t* cells) const;
  bool HasPosition() const { return position_.has_value(); }
  std::uint64_t Ephemerides() const { return ephemerides_; }

 private:
  struct Direction {
    std::int64_t atMs = 0;
    std::optional<orbit::Direction> d;
    // No ephemeris for it: none until one comes (which forgets this).
    bool noEphemeris = false;
    // Ephemerides taken in when it was worked out: one taken in since may
    // have moved GLONASS's scale (the week's leap seconds).
    std::uint64_t ephemerides = 0;
  };
  // The last payload of an ephemeris message per type and satellite field,
  // and what it decoded to: stations repeat them unchanged, every few
  // seconds in some streams.
  struct LastEphemeris {
    std::vector<std::uint8_t> payload;
    std::optional<rtcm::KeplerEphemeris> kepler;
  };
  LastEphemeris* lastEphemeris(int type, std::span<const std::uint8_t> payload);
  std::optional<orbit::Direction> directionOf(rtcm::Constellation system, int satellite, std::int64_t gpsMs);
  void sample();
  // A new ephemeris or position: the satellite's direction is worked out afresh.
  void forget(rtcm::Constellation system, int satellite);

  Listener* next_;
  std::int64_t everyMs_;
  bool fixedPosition_;
  std::optional<orbit::LocalFrame> position_;
  orbit::Sky sky_;
  std::uint64_t ephemerides_ = 0;
  // Flat tables, by constellation and then satellite (1-64) or signal ID
  // (1-32): the lookups run per satellite and cell of every epoch.
  static std::size_t satIndex(rtcm::Constellation system, int satellite);
  static std::size_t signalIndex(rtcm::Constellation system, int signal);
  std::vector<SkyTrack> tracks_;
  std::vector<Direction> directions_;
  std::vector<CN0ByElevation> cn0_;
  // The sample epoch under way and the satellites its MSM carried.
  std::optional<std::int64_t> sampleMs_;
  std::int64_t lastSampleMs_ = -1;
  std::vector<std::uint8_t> observed_;  // by satIndex
  std::vector<LastEphemeris> lastEphemerides_;
  // By satIndex: the entry whose ephemeris the sky holds for it, if any.
  std::vector<const LastEphemeris*> addedFrom_;
  std::array<bool, rtcm::kConstellations> observing_{};  // constellations with MSM
};

}  // namespace scan
