// Streaming analysis of receiver output: recognises ALS packets, RTCM 3
// frames and NMEA sentences at the same time in chunks of bytes, decodes the
// station and MSM messages, and keeps counters. Memory stays bounded whatever
// the input: per-type tables are fixed, and lists of stations and descriptors
// are capped.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/als/reader.h"
#include "internal/nmea/reader.h"
#include "internal/rtcm/messages.h"
#include "internal/rtcm/msm.h"
#include "internal/rtcm/parser.h"
#include "internal/scan/coverage.h"
#include "internal/scan/framer.h"
#include "internal/scan/signals.h"

namespace scan {

// A distinct observation time of the stream, on GPS time.
struct Epoch {
  // Milliseconds since the start of the GPS week of the stream's first
  // epoch; it goes on growing across the end of a week.
  std::int64_t gpsMs = 0;
  std::uint64_t index = 0;  // 0 for the stream's first epoch
  // Non-zero once, at the epoch after the stream's first dated time when
  // undated ones (legacy GLONASS time of day) came before it: those were
  // placed on the week's first day, and every time told before this epoch
  // moves by `shift` ms (whole days) to the day the dated time gave them.
  std::int64_t shift = 0;
};

// Told of every recognised item as it completes, on the feeding thread; the
// live commands print from here. Spans are valid only during the call.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void OnALSPacket(const als::Packet&) {}
  // frame: the whole frame, preamble to CRC; offset: where its 0xD3 was.
  virtual void OnRTCMFrame(int /*messageNumber*/, std::span<const std::uint8_t> /*frame*/, std::uint64_t /*offset*/) {}
  virtual void OnNMEASentence(std::string_view /*sentence*/, std::uint64_t /*offset*/) {}
  virtual void OnStationPosition(const rtcm::StationPosition&) {}
  virtual void OnDescriptors(const rtcm::Descriptors&) {}
  virtual void OnMSMHeader(const rtcm::MSMHeader&) {}
  // A new observation time begins: before the observation message that
  // carries it is told of.
  virtual void OnEpoch(const Epoch&) {}
  // An MSM decoded whole, or a legacy observation message in its shape
  // (rtcm::DecodeLegacyObservations), with the epoch it belongs to.
  virtual void OnMSM(const rtcm::MSM&, const Epoch&) {}
  // A frame whose CRC failed, counted as damage (Summary::rtcmCRCFailures).
  virtual void OnRTCMFailure(std::uint64_t /*offset*/) {}
};

using als::kAckGroup;
using als::kAckSub;
using als::kNakSub;

inline constexpr std::size_t kMaxStations = 16;
inline constexpr std::size_t kMaxNMEATypes = 64;

struct TypeStats {
  std::uint64_t count = 0;
  std::uint64_t first = 0;  // offset of the first frame's 0xD3
  std::uint64_t last = 0;
};

// One station position as seen, with how often and where.
struct StationSeen {
  rtcm::StationPosition position;
  std::uint64_t frames = 0;
  std::uint64_t first = 0, last = 0;
};

// What one station said about its equipment, merged over 1007/1008/1033.
struct EquipmentSeen {
  rtcm::Descriptors descriptors;  // messageNumber unused
  std::uint64_t frames = 0;
};

struct MSMStats {
  std::uint64_t frames = 0;
  int minSatellites = 0, maxSatellites = 0;
  std::uint32_t firstEpoch = 0, lastEpoch = 0;
};

struct Summary {
  std::uint64_t bytes = 0;
  // Bytes inside valid packets, frames and sentences (see Coverage).
  std::uint64_t framedBytes = 0;

  std::uint64_t alsPackets = 0;
  std::uint64_t alsChecksumFailures = 0;
  std::map<std::uint16_t, std::uint64_t> alsTypes;  // group << 8 | sub
  std::uint64_t acks = 0, naks = 0;
  std::map<std::uint16_t, std::uint64_t> acked, nacked;  // by the command they name

  std::uint64_t rtcmFrames = 0;
  std::uint64_t rtcmCRCFailures = 0;
  // Indexed by message number, 0..4095, once a frame with a number came;
  // empty before: an analyser that sees none (many in a batch) costs nothing.
  std::vector<TypeStats> rtcmTypes;

  std::uint64_t nmeaSentences = 0;
  std::uint64_t nmeaChecksumFailures = 0;
  std::map<std::string, std::uint64_t, std::less<>> nmeaTypes;  // capped at kMaxNMEATypes
  std::uint64_t nmeaOtherTypes = 0;                             // sentences beyond the cap

  // Distinct positions in order of appearance (capped), and how often the
  // position changed from one station message to the next.
  std::vector<StationSeen> stations;
  std::uint64_t stationChanges = 0;
  std::uint64_t otherStationFrames = 0;  // frames of positions beyond the cap
  // Per station ID (capped), and how often a descriptor changed.
  std::vector<EquipmentSeen> equipment;
  std::uint64_t equipmentChanges = 0;
  std::uint64_t otherEquipmentFrames = 0;  // frames of station IDs beyond the cap

  std::array<MSMStats, rtcm::kConstellations> msm{};
  // MSM frames whose CRC held but whose masks ask for more cells than the
  // payload holds (or more than 64): damage, their cells unread.
  std::uint64_t msmMalformed = 0;

  // The bytes that belong to no valid packet, frame or sentence, and their
  // share of all bytes.
  std::uint64_t OutsideBytes() const;
  double UnframedShare() const;
};

class Analyzer final : private FrameEvents {
 public:
  explicit Analyzer(Listener* listener = nullptr);
  // With another framing than the Framer: for the tests that hold the two
  // to the same results.
  Analyzer(Listener* listener, std::unique_ptr<Framing> framing);

  void Feed(std::span<const std::uint8_t> chunk);

  const Summary& Result() const { return sum_; }
  // Epochs and signal strength of the MSM cells.
  const Signals& SignalResult() const { return signals_; }

 private:
  void Covered(std::uint64_t start, std::uint64_t end) override;
  void ALSPacket(const als::Packet& p) override;
  void ALSFailure() override;
  void RTCMFrame(std::span<const std::uint8_t> frame, std::uint64_t offset) override;
  void RTCMFailures(std::uint64_t start, std::uint64_t count) override;
  void NMEASentence(std::string_view sentence, std::string_view address, std::uint64_t offset) override;
  void NMEAFailure() override;
  void onStation(const rtcm::StationPosition& p, std::uint64_t offset);
  void onDescriptors(const rtcm::Descriptors& d);
  void onMSM(const rtcm::MSMHeader& h);
  void onObservation(int number, std::span<const std::uint8_t> payload);
  bool atTime(const rtcm::ObservationTime& t, rtcm::Constellation system);

  Listener* listener_;
  std::unique_ptr<Framing> framing_;
  Coverage coverage_;
  rtcm::StationPosition lastStation_;
  Summary sum_;
  rtcm::MSM msm_;                  // reused: its vectors keep their capacity
  rtcm::Descriptors descriptors_;  // reused: its strings keep theirs
  bool haveEpoch_ = false;
  bool dated_ = false;              // an epoch's day is known
  bool more_ = false;               // the last observation message said more of its epoch follow
  std::uint32_t epochSystems_ = 0;  // constellations in the epoch under way, bit by rtcm::Constellation
  std::int64_t pendingShift_ = 0;   // Epoch::shift for the next epoch
  Epoch epoch_;
  Signals signals_;
};

}  // namespace scan
