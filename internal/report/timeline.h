// What the HTML report draws, gathered while the analyser reads: arrivals
// per message type, CRC failures, satellites per constellation, C/N0 per
// satellite signal and position changes, over a time axis of a fixed number
// of bins. When the axis outgrows its bins, neighbouring pairs merge and each
// bin spans twice as long, so memory stays the same for a minute or a day;
// message types and satellite signals beyond their caps are counted, not drawn.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/rtcm/msm.h"
#include "internal/scan/analyzer.h"

namespace report {

// What the axis counts.
enum class AxisKind {
  kGPSTime,   // ms of GPS time since the start of the week of the first epoch
  kOffset,    // bytes from the start of the recording (a recording without epochs)
  kWallTime,  // ms since the live run began
};

class Timeline final : public scan::Listener {
 public:
  static constexpr std::size_t kBins = 600;
  static constexpr std::size_t kMaxTypes = 48;
  static constexpr std::size_t kMaxSignals = 256;
  static constexpr std::size_t kMaxMoves = 64;

  template <typename T>
  using Bins = std::array<T, kBins>;

  struct TypeRow {
    int type = 0;
    std::uint64_t frames = 0;
    std::int64_t first = 0, last = 0;  // axis values of the first and last frame
    std::int64_t longestGap = 0;       // between two frames, in axis units
    Bins<std::uint32_t> counts{};
  };

  struct SignalRow {
    rtcm::Constellation system = rtcm::Constellation::kGPS;
    int satellite = 0;
    int signal = 0;
    std::string code;  // "1C"; empty when the signal ID is unassigned
    double sum = 0;    // over the whole run, for the table
    std::uint64_t n = 0;
    Bins<float> cn0Sum{};
    Bins<std::uint32_t> cn0Count{};
  };

  // A recording: the epochs' GPS time, each frame at the latest epoch's time
  // (frames before the first epoch at its time); byte offsets while no epoch
  // has come.
  static Timeline ForRecording() { return Timeline(AxisKind::kOffset); }
  // A live run: wall time, given with SetNow before each chunk is fed.
  static Timeline ForWallClock() { return Timeline(AxisKind::kWallTime); }

  void SetNow(std::int64_t ms) { now_ = ms; }

  void OnRTCMFrame(int type, std::span<const std::uint8_t> frame, std::uint64_t offset) override;
  void OnEpoch(const scan::Epoch& e) override;
  void OnMSM(const rtcm::MSM& m, const scan::Epoch& e) override;
  void OnRTCMFailure(std::uint64_t offset) override;
  void OnStationPosition(const rtcm::StationPosition& p) override;

  AxisKind Axis() const { return axis_; }
  // Bin i covers [Origin() + i * BinWidth(), Origin() + (i + 1) * BinWidth()).
  std::int64_t Origin() const { return origin_; }
  std::int64_t BinWidth() const { return width_; }
  std::size_t UsedBins() const { return used_; }
  bool Empty() const { return !started_; }
  std::int64_t First() const { return first_; }
  std::int64_t Last() const { return last_; }
  std::uint64_t Epochs() const { return epochs_; }

  // In the order first seen.
  const std::vector<TypeRow>& Types() const { return types_; }
  std::uint64_t OtherTypeFrames() const { return otherTypeFrames_; }
  const Bins<std::uint32_t>& Failures() const { return failures_; }
  std::uint64_t FailureCount() const { return failureCount_; }
  // Most satellites of one epoch in the bin, per constellation; 0: none.
  const Bins<std::uint8_t>& Satellites(rtcm::Constellation c) const { return satellites_[static_cast<std::size_t>(c)]; }
  bool Seen(rtcm::Constellation c) const { return seen_[static_cast<std::size_t>(c)]; }
  const std::vector<SignalRow>& Signals() const { return signals_; }
  std::uint64_t OtherSignalCells() const { return otherSignalCells_; }
  // Axis values where the station's position differed from the one before.
  const std::vector<std::int64_t>& Moves() const { return moves_; }

  // The bins [first, end).
  struct BinRange {
    std::size_t first = 0, end = 0;
    bool operator==(const BinRange&) const = default;
  };
  // The gaps in a type's arrivals: runs of empty bins between its first and
  // last frame at least twice the type's usual spacing of filled bins less
  // one (and at least one bin) long. Two empty bins of a 1 Hz type are one;
  // the quiet between the bursts of a type sent once a minute is not. A
  // lone empty bin is not, since the hole itself stretches the spacing
  // past one bin.
  std::vector<BinRange> Gaps(const TypeRow& row) const;

 private:
  explicit Timeline(AxisKind axis);

  // The axis value of what is being told of now.
  std::int64_t at(std::uint64_t offset) const;
  // The bin of axis value x, thinning the axis until it fits.
  std::size_t bin(std::int64_t x);
  void thin();

  AxisKind axis_;
  std::int64_t origin_ = 0, width_ = 0;
  std::size_t used_ = 0;
  bool started_ = false;
  std::int64_t first_ = 0, last_ = 0;
  std::int64_t now_ = 0;           // wall time
  std::uint64_t frameOffset_ = 0;  // of the frame being told of
  std::int64_t epochMs_ = 0;       // the latest epoch's time
  std::uint64_t epochs_ = 0;
  std::uint64_t epochIndex_ = 0;

  std::vector<TypeRow> types_;
  std::array<std::int16_t, 4096> typeIndex_{};  // 1 + index into types_; 0: none yet
  std::uint64_t otherTypeFrames_ = 0;
  Bins<std::uint32_t> failures_{};
  std::uint64_t failureCount_ = 0;

  std::array<Bins<std::uint8_t>, rtcm::kConstellations> satellites_{};
  std::array<bool, rtcm::kConstellations> seen_{};
  std::array<std::uint64_t, rtcm::kConstellations> epochMask_{};  // satellites of the current epoch

  std::vector<SignalRow> signals_;
  // 1 + index into signals_, by constellation, satellite 1..64 and signal 1..32.
  std::vector<std::int16_t> signalIndex_;
  std::uint64_t otherSignalCells_ = 0;

  rtcm::StationPosition lastPosition_{};
  bool hasPosition_ = false;
  std::vector<std::int64_t> moves_;
};

}  // namespace report
