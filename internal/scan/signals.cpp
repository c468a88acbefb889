#include "internal/scan/signals.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "internal/scan/analyzer.h"

namespace scan {

namespace {

constexpr double kStep = 1.0 / 16;
constexpr int kCells = kMaxSatellites * kMaxSignals;

// MSM C/N0 values are whole sixteenths already.
std::uint16_t stepsOf(double cn0) {
  return static_cast<std::uint16_t>(std::clamp(static_cast<int>(cn0 * 16 + 0.5), 0, kCN0Steps - 1));
}

double dbHz(std::uint16_t steps) { return steps * kStep; }

}  // namespace

char SystemLetter(rtcm::Constellation c) {
  // Indexed by the enum value, so the letters must stay in the order of rtcm::Constellation.
  static constexpr std::array<char, rtcm::kConstellations> kLetters = {'G', 'R', 'E', 'S', 'J', 'C', 'I'};
  return kLetters[static_cast<std::size_t>(c)];
}

int RinexNumber(rtcm::Constellation c, int satellite) {
  return c == rtcm::Constellation::kSBAS ? satellite + 19 : satellite;
}

std::optional<double> SignalStats::Mean() const {
  if (cn0Count == 0) return std::nullopt;
  return static_cast<double>(cn0Sum) / static_cast<double>(cn0Count) * kStep;
}

struct Signals::System {
  std::array<SignalStats, kCells> cells{};
  std::array<std::uint64_t, kCN0Steps> histogram{};
  std::uint64_t cn0Count = 0;
  std::uint64_t satellites = 0;  // bit s-1 for satellite s
  std::uint32_t signals = 0;     // bit g-1 for signal g

  // The C/N0 values of the epoch under way and of the last one that ended,
  // swapped at each end: the median is worked out only when asked for.
  std::array<std::array<std::uint16_t, kCells>, 2> epochCN0{};
  std::array<int, 2> epochCN0Count{};
  std::array<std::uint64_t, 2> epochSatellites{};
  std::array<std::uint32_t, 2> epochSignals{};
  int now = 0;  // which of the two is under way
};

// Defined here, where System is complete, because destroying a unique_ptr needs the full type.
Signals::Signals() = default;
Signals::~Signals() = default;
Signals::Signals(Signals&&) noexcept = default;
Signals& Signals::operator=(Signals&&) noexcept = default;

Signals::System* Signals::system(rtcm::Constellation c) {
  auto& s = systems_[static_cast<std::size_t>(c)];
  // Only the constellations a stream carries cost their tables.
  if (!s) s = std::make_unique<System>();
  return s.get();
}

const Signals::System* Signals::system(rtcm::Constellation c) const {
  return systems_[static_cast<std::size_t>(c)].get();
}

void Signals::closeEpoch() {
  for (auto& s : systems_) {
    if (!s) continue;
    s->now ^= 1;
    const auto i = static_cast<std::size_t>(s->now);
    s->epochCN0Count[i] = 0;
    s->epochSatellites[i] = 0;
    s->epochSignals[i] = 0;
  }
}

void Signals::OnEpoch(const Epoch& e) {
  if (epochs_ > 0) {
    closeEpoch();
    if (!lastComplete_) ++incomplete_;
  }
  firstMs_ = epochs_ == 0 ? e.gpsMs : firstMs_ + e.shift;
  if (epochs_ > 0) spanMs_ += std::max<std::int64_t>(0, e.gpsMs - (lastMs_ + e.shift));
  lastMs_ = e.gpsMs;
  lastComplete_ = false;
  ++epochs_;
}

void Signals::Add(const rtcm::MSM& m) {
  System& s = *system(m.header.system);
  const int n = m.header.messageNumber;
  const bool field = m.header.msm >= 4 || n == 1002 || n == 1004 || n == 1010 || n == 1012;
  // The counters and masks every cell adds to are kept in registers through
  // the loop: in memory each cell would wait for the last one's store (the
  // compiler cannot tell them apart from the cells' own fields).
  const auto now = static_cast<std::size_t>(s.now);
  std::uint64_t cn0Count = s.cn0Count;
  std::uint64_t satellites = 0;
  std::uint32_t signals = 0;
  int epochCount = s.epochCN0Count[now];
  std::uint16_t* epochCN0 = s.epochCN0[now].data();
  std::uint64_t* histogram = s.histogram.data();
  SignalStats* cells = s.cells.data();
  const std::uint64_t epoch = epochs_;
  for (const rtcm::MSMCell& c : m.cells) {
    if (c.satellite < 1 || c.satellite > kMaxSatellites || c.signal < 1 || c.signal > kMaxSignals) continue;
    SignalStats& st = cells[static_cast<std::size_t>((c.satellite - 1) * kMaxSignals + c.signal - 1)];
    // A cell sent twice in one epoch (MSM4 and MSM7 together) counts once,
    // with the C/N0 of the first message that has the field (1004 after 1003).
    // Its satellite and signal were marked when it was first counted.
    if (st.lastEpoch == epoch) {
      if (!c.cn0 || st.lastCN0Epoch == epoch) continue;
    } else {
      st.lastEpoch = epoch;
      ++st.epochs;
      satellites |= std::uint64_t{1} << (c.satellite - 1);
      signals |= std::uint32_t{1} << (c.signal - 1);
    }
    if (field) st.lastCN0Epoch = epoch;
    if (!c.cn0) continue;
    const std::uint16_t v = stepsOf(*c.cn0);
    if (st.cn0Count == 0 || v < st.cn0Min) st.cn0Min = v;
    if (st.cn0Count == 0 || v > st.cn0Max) st.cn0Max = v;
    ++st.cn0Count;
    st.cn0Sum += v;
    ++histogram[v];
    ++cn0Count;
    epochCN0[epochCount++] = v;
  }
  s.cn0Count = cn0Count;
  s.epochCN0Count[now] = epochCount;
  s.satellites |= satellites;
  s.signals |= signals;
  s.epochSatellites[now] |= satellites;
  s.epochSignals[now] |= signals;
}

bool Signals::Seen(rtcm::Constellation c) const {
  const System* s = system(c);
  return s && s->satellites != 0;
}

SystemFigures Signals::Overall(rtcm::Constellation c) const {
  SystemFigures f;
  const System* s = system(c);
  if (!s) return f;
  f.satellites = std::popcount(s->satellites);
  f.signals = std::popcount(s->signals);
  if (s->cn0Count == 0) return f;
  // Zero-based rank of the lower median: 3 for seven values. The walk picks the bin whose running
  // count passes it.
  const std::uint64_t rank = (s->cn0Count - 1) / 2;
  std::uint64_t below = 0;
  for (int i = 0; i < kCN0Steps; ++i) {
    const std::uint64_t n = s->histogram[static_cast<std::size_t>(i)];
    if (n == 0) continue;
    const auto v = static_cast<std::uint16_t>(i);
    if (!f.cn0.min) f.cn0.min = dbHz(v);
    f.cn0.max = dbHz(v);
    if (below <= rank && rank < below + n) f.cn0.median = dbHz(v);
    below += n;
  }
  return f;
}

SystemFigures Signals::LastEpoch(rtcm::Constellation c) const {
  SystemFigures f;
  const System* s = system(c);
  // Before a second epoch began there is no last one.
  if (!s || epochs_ < 2) return f;
  const auto last = static_cast<std::size_t>(s->now ^ 1);
  f.satellites = std::popcount(s->epochSatellites[last]);
  f.signals = std::popcount(s->epochSignals[last]);
  const int n = s->epochCN0Count[last];
  if (n == 0) return f;
  std::array<std::uint16_t, kCells> v;
  std::copy_n(s->epochCN0[last].begin(), n, v.begin());
  const auto mid = v.begin() + (n - 1) / 2;
  std::nth_element(v.begin(), mid, v.begin() + n);
  f.cn0.median = dbHz(*mid);
  f.cn0.min = dbHz(*std::min_element(v.begin(), v.begin() + n));
  f.cn0.max = dbHz(*std::max_element(v.begin(), v.begin() + n));
  return f;
}

const SignalStats& Signals::Of(rtcm::Constellation c, int satellite, int signal) const {
  // Shared empty result, so callers get a valid reference for unseen or out-of-range requests.
  static const SignalStats kNone;
  const System* s = system(c);
  if (!s || satellite < 1 || satellite > kMaxSatellites || signal < 1 || signal > kMaxSignals) return kNone;
  return s->cells[static_cast<std::size_t>((satellite - 1) * kMaxSignals + signal - 1)];
}

}  // namespace scan
