/*
 * Sorts scan events into a fixed number of bins along an axis that can widen, and change kind,
 * while it fills. A callback turns its event into an axis value with at() and that into an index
 * with bin(), which thins the data when the value lies past the end. An index holds only until the
 * next bin() call. A recording begins on byte offsets and its first epoch moves it to GPS time; a
 * live run stays on wall time. Order matters: OnRTCMFrame leaves the offset, and OnEpoch the time,
 * that later callbacks use.
 */
#include "internal/report/timeline.h"

#include <algorithm>
#include <bit>

namespace report {

namespace {

// Bytes or milliseconds. With 600 bins the axis holds 614,400 bytes or ten minutes before it first
// thins.
std::int64_t firstWidth(AxisKind a) { return a == AxisKind::kOffset ? 1024 : 1000; }

// Message number and antenna height are left out, so a change in those alone is no move.
bool samePosition(const rtcm::StationPosition& a, const rtcm::StationPosition& b) {
  return a.stationId == b.stationId && a.x == b.x && a.y == b.y && a.z == b.z;
}

// Folds every bin into the first.
template <typename T>
void foldAll(std::array<T, Timeline::kBins>& a) {
  for (std::size_t i = 1; i < a.size(); ++i) {
    a[0] += a[i];
    a[i] = 0;
  }
}

// Bin i takes bins 2i and 2i+1.
template <typename T, typename Merge>
void halve(std::array<T, Timeline::kBins>& a, Merge merge) {
  // Working in place is sound because the sources 2i and 2i+1 are never below i, so no bin is
  // overwritten before it is read.
  for (std::size_t i = 0; i < a.size() / 2; ++i) a[i] = merge(a[2 * i], a[2 * i + 1]);
  for (std::size_t i = a.size() / 2; i < a.size(); ++i) a[i] = T{};
}

template <typename T>
T sum(T a, T b) {
  return static_cast<T>(a + b);
}

}  // namespace

Timeline::Timeline(AxisKind axis)
    : axis_(axis),
      width_(firstWidth(axis)),
      signalIndex_(static_cast<std::size_t>(rtcm::kConstellations * rtcm::kMaxSatellites * rtcm::kMaxSignals)) {}

// The offset matters only on the byte axis; callers on the other axes may pass 0.
std::int64_t Timeline::at(std::uint64_t offset) const {
  switch (axis_) {
    case AxisKind::kOffset:
      return static_cast<std::int64_t>(offset);
    case AxisKind::kGPSTime:
      return epochMs_;
    case AxisKind::kWallTime:
      break;
  }
  return now_;
}

std::size_t Timeline::bin(std::int64_t x) {
  if (!started_) {
    started_ = true;
    // Byte and wall-time axes start at zero, whereas GPS time starts at the first value, as
    // counting from zero would waste the bins before it.
    origin_ = axis_ == AxisKind::kGPSTime ? x : 0;
    first_ = last_ = x;
  }
  first_ = std::min(first_, x);
  last_ = std::max(last_, x);
  // A time before the origin (recordings spliced out of order) joins the first bin.
  if (x < origin_) return 0;
  while ((x - origin_) / width_ >= static_cast<std::int64_t>(kBins)) thin();
  // Computed after the width has settled: 600,000 ms past the origin is bin 600 at width 1000, one
  // too many, so the width doubles and the bin is 300.
  const auto i = static_cast<std::size_t>((x - origin_) / width_);
  used_ = std::max(used_, i + 1);
  return i;
}

// All binned arrays must be halved together with the width, or they would stop sharing one axis.
// Counts and sums add up; satellites take the larger value, because a bin holds the most of one
// epoch.
void Timeline::thin() {
  for (TypeRow& t : types_) halve(t.counts, sum<std::uint32_t>);
  halve(failures_, sum<std::uint32_t>);
  for (Bins<std::uint8_t>& s : satellites_) halve(s, [](std::uint8_t a, std::uint8_t b) { return std::max(a, b); });
  for (SignalRow& r : signals_) {
    halve(r.cn0Sum, sum<float>);
    halve(r.cn0Count, sum<std::uint32_t>);
  }
  width_ *= 2;
  // Rounds up so a half-filled last pair still counts: 5 used bins become 3.
  used_ = (used_ + 1) / 2;
}

void Timeline::OnRTCMFrame(int type, std::span<const std::uint8_t>, std::uint64_t offset) {
  // Kept for OnStationPosition, which gets no offset of its own.
  frameOffset_ = offset;
  const std::int64_t x = at(offset);
  const std::size_t b = bin(x);
  if (type < 0 || type >= static_cast<int>(typeIndex_.size())) return;
  std::int16_t& k = typeIndex_[static_cast<std::size_t>(type)];
  if (k == 0) {
    if (types_.size() >= kMaxTypes) {
      // The index entry stays 0, so later frames of this type end up here and are counted too.
      ++otherTypeFrames_;
      return;
    }
    types_.emplace_back();
    types_.back().type = type;
    types_.back().first = x;
    k = static_cast<std::int16_t>(types_.size());
  }
  TypeRow& t = types_[static_cast<std::size_t>(k - 1)];
  // The first frame has no predecessor to measure from, and a step back in time gives a negative
  // value that max ignores.
  if (t.frames > 0) t.longestGap = std::max(t.longestGap, x - t.last);
  t.last = x;
  ++t.frames;
  ++t.counts[b];
}

void Timeline::OnRTCMFailure(std::uint64_t offset) {
  ++failures_[bin(at(offset))];
  ++failureCount_;
}

void Timeline::OnEpoch(const scan::Epoch& e) {
  if (axis_ == AxisKind::kOffset) {
    // The first epoch: what came before it is placed at its time, since byte
    // offsets and times share no scale.
    axis_ = AxisKind::kGPSTime;
    for (TypeRow& t : types_) {
      foldAll(t.counts);
      t.first = t.last = e.gpsMs;
      t.longestGap = 0;
    }
    foldAll(failures_);
    for (std::int64_t& m : moves_) m = e.gpsMs;
    width_ = firstWidth(axis_);
    origin_ = e.gpsMs;
    first_ = last_ = e.gpsMs;
    // After folding, everything sits in bin 0, or nowhere if no event has come.
    used_ = started_ ? 1 : 0;
  } else if (axis_ == AxisKind::kGPSTime && e.shift != 0) {
    // Undated epochs before this one learnt their day: the axis moves with them.
    origin_ += e.shift;
    first_ += e.shift;
    last_ += e.shift;
    for (TypeRow& t : types_) {
      t.first += e.shift;
      t.last += e.shift;
    }
    for (std::int64_t& m : moves_) m += e.shift;
  }
  // Must precede the bin() call below, since on the GPS axis at() returns this value.
  epochMs_ = e.gpsMs;
  epochIndex_ = e.index;
  ++epochs_;
  epochMask_.fill(0);
  bin(at(0));
}

void Timeline::OnMSM(const rtcm::MSM& m, const scan::Epoch& e) {
  // Satellites of different epochs must not be merged in one mask.
  if (e.index != epochIndex_) {
    epochIndex_ = e.index;
    epochMask_.fill(0);
  }
  const auto sys = static_cast<std::size_t>(m.header.system);
  const std::size_t b = bin(at(0));
  seen_[sys] = true;
  std::uint64_t& mask = epochMask_[sys];
  for (int s : m.satellites) {
    if (s >= 1 && s <= rtcm::kMaxSatellites) mask |= std::uint64_t{1} << (s - 1);
  }
  // The mask joins the messages of one epoch: satellites 1 and 2, then 2 and 3, count as 3, not 4.
  satellites_[sys][b] = std::max(satellites_[sys][b], static_cast<std::uint8_t>(std::popcount(mask)));
  for (const rtcm::MSMCell& c : m.cells) {
    if (!c.cn0 || c.satellite < 1 || c.satellite > rtcm::kMaxSatellites || c.signal < 1 ||
        c.signal > rtcm::kMaxSignals) {
      continue;
    }
    // Flattens three indexes into one slot. With 64 satellites and 32 signals, system 1, satellite
    // 2, signal 3 gives (1 * 64 + 1) * 32 + 2 = 2082. The range checks above keep it within the
    // table.
    const std::size_t key = (sys * rtcm::kMaxSatellites + static_cast<std::size_t>(c.satellite - 1)) *
                                rtcm::kMaxSignals +
                            static_cast<std::size_t>(c.signal - 1);
    std::int16_t& k = signalIndex_[key];
    if (k == 0) {
      if (signals_.size() >= kMaxSignals) {
        ++otherSignalCells_;
        continue;
      }
      SignalRow& r = signals_.emplace_back();
      r.system = m.header.system;
      r.satellite = c.satellite;
      r.signal = c.signal;
      r.code = std::string(c.code);
      k = static_cast<std::int16_t>(signals_.size());
    }
    // Looked up by index because growing the vector can move its rows.
    SignalRow& r = signals_[static_cast<std::size_t>(k - 1)];
    r.sum += *c.cn0;
    ++r.n;
    r.cn0Sum[b] += static_cast<float>(*c.cn0);
    ++r.cn0Count[b];
  }
}

void Timeline::OnStationPosition(const rtcm::StationPosition& p) {
  // The first position is no move, but going from A to B and back to A is two. Beyond the cap,
  // moves are dropped while the last position is still updated.
  if (hasPosition_ && !samePosition(lastPosition_, p) && moves_.size() < kMaxMoves) moves_.push_back(at(frameOffset_));
  lastPosition_ = p;
  hasPosition_ = true;
}

std::vector<Timeline::BinRange> Timeline::Gaps(const TypeRow& row) const {
  const std::size_t bins = std::max<std::size_t>(used_, 1);
  // firstBin starts past the end, so a row without frames can't satisfy the gap test below.
  std::size_t firstBin = bins, lastBin = 0, filled = 0;
  for (std::size_t i = 0; i < bins; ++i) {
    if (row.counts[i] == 0) continue;
    firstBin = std::min(firstBin, i);
    lastBin = i;
    ++filled;
  }
  const double spacing = filled == 0 ? 1 : static_cast<double>(lastBin - firstBin + 1) / static_cast<double>(filled);
  // With bins 0-2 and 5-7 filled, spacing is 8 / 6 = 1.33 and the limit 1.67, so the two empty
  // bins form the gap [3, 5).
  const double shortest = std::max(1.0, 2 * spacing - 1);
  std::vector<BinRange> gaps;
  for (std::size_t i = 0; i < bins;) {
    if (row.counts[i] > 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < bins && row.counts[j] == 0) ++j;
    // Empty runs before the first or after the last filled bin are not gaps.
    if (i > firstBin && j <= lastBin && static_cast<double>(j - i) >= shortest) gaps.push_back({i, j});
    i = j;
  }
  return gaps;
}

}  // namespace report
