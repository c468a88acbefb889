// Signal strength over a stream: what the MSM cells said of each satellite's
// signals, per constellation, over all epochs and over the last one. Memory
// stays bounded whatever the stream: fixed tables per constellation,
// satellite and signal, and C/N0 medians from a histogram of 1/16 dB-Hz bins.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "internal/rtcm/messages.h"
#include "internal/rtcm/msm.h"

namespace scan {

struct Epoch;

using rtcm::kMaxSatellites;  // the MSM masks' widths
using rtcm::kMaxSignals;
// C/N0 in steps of 1/16 dB-Hz, the finest an MSM sends; 1024 steps reach
// past the largest value any MSM can hold.
inline constexpr int kCN0Steps = 1024;

// One signal of one satellite.
struct SignalStats {
  std::uint64_t epochs = 0;              // epochs that had a cell of it
  std::uint64_t cn0Count = 0;            // of those, the ones with a C/N0
  std::uint64_t cn0Sum = 0;              // in 1/16 dB-Hz, so the mean is exact
  std::uint16_t cn0Min = 0, cn0Max = 0;  // in 1/16 dB-Hz; valid when cn0Count > 0
  std::uint64_t lastEpoch = 0;           // index + 1 of the epoch it was last counted in
  std::uint64_t lastCN0Epoch = 0;        // the same, by a message with a C/N0 field

  std::optional<double> Mean() const;
};

// C/N0 over a set of cells, in dB-Hz; none when no cell had one. The median
// is the lower one of an even count, so it is always a value that was sent.
struct CN0Figures {
  std::optional<double> min, median, max;
};

// One constellation, over all epochs or over one.
struct SystemFigures {
  int satellites = 0;  // distinct satellites with a cell
  int signals = 0;     // distinct signal IDs with a cell
  CN0Figures cn0;
};

// The letter RINEX gives a constellation ('G', 'R', 'E', 'S', 'J', 'C', 'I')
// and the number it gives a satellite of MSM satellite ID `satellite`: the
// ID itself, except SBAS, whose ID 1 is PRN 120 and written S20.
char SystemLetter(rtcm::Constellation c);
int RinexNumber(rtcm::Constellation c, int satellite);

class Signals {
 public:
  Signals();
  ~Signals();
  Signals(Signals&&) noexcept;
  Signals& operator=(Signals&&) noexcept;

  // A new observation time begins; the one under way becomes the last.
  void OnEpoch(const Epoch& e);
  // The cells of an MSM of the epoch under way.
  void Add(const rtcm::MSM& m);
  // A message said it was the epoch's last (multiple message bit clear).
  void OnEpochComplete() { lastComplete_ = true; }

  std::uint64_t Epochs() const { return epochs_; }
  // GPS milliseconds (as scan::Epoch counts them) of the first and the last
  // epoch; meaningful when Epochs() > 0.
  std::int64_t FirstMs() const { return firstMs_; }
  std::int64_t LastMs() const { return lastMs_; }
  // The time the epochs cover in the order they came: LastMs() - FirstMs()
  // unless time ran back (recordings spliced), which adds nothing.
  std::int64_t SpanMs() const { return spanMs_; }
  // Whether the last epoch's last message came: a stream that ends (or is
  // cut) inside an epoch leaves it incomplete.
  bool LastEpochComplete() const { return lastComplete_; }
  // Epochs whose last message never came (lost or cut off), the last one
  // included when it is incomplete.
  std::uint64_t IncompleteEpochs() const { return incomplete_ + (epochs_ > 0 && !lastComplete_ ? 1 : 0); }

  bool Seen(rtcm::Constellation c) const;
  SystemFigures Overall(rtcm::Constellation c) const;
  // The last epoch that has ended (a later one began); zeros before that.
  SystemFigures LastEpoch(rtcm::Constellation c) const;
  // Satellites numbered 1..64, signal IDs 1..32; epochs 0 for one never seen.
  const SignalStats& Of(rtcm::Constellation c, int satellite, int signal) const;

 private:
  struct System;
  System* system(rtcm::Constellation c);
  const System* system(rtcm::Constellation c) const;
  void closeEpoch();

  std::array<std::unique_ptr<System>, rtcm::kConstellations> systems_;
  std::uint64_t epochs_ = 0;
  std::int64_t firstMs_ = 0, lastMs_ = 0, spanMs_ = 0;
  bool lastComplete_ = false;
  std::uint64_t incomplete_ = 0;  // before the last epoch
};

}  // namespace scan
