#include "cmd/orvello-rxsim/station.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace rxsim {
namespace {

constexpr std::int64_t kWeekMs = 7LL * 86400000;
constexpr std::int64_t kDayMs = 86400000;
constexpr std::uint64_t kSkyStream = 4;
// Each satellite's C/N0 comes from a stream of its own, above the others, so
// that it stays the same whichever other satellites are tracked.
constexpr std::uint64_t kCnrStreams = std::uint64_t{1} << 32;

void putText(BitWriter& w, const std::string& s) {
  w.Put(s.size(), 8);
  for (char c : s) w.Put(static_cast<std::uint8_t>(c), 8);
}

std::int64_t round0001(double metres) { return std::llround(metres * 10000); }

}  // namespace

void BitWriter::Put(std::uint64_t v, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if ((v >> i) & 1) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80 >> (used_ % 8)));
    ++used_;
  }
}

// WGS 84.
constexpr double kA = 6378137.0;
constexpr double kF = 1 / 298.257223563;
constexpr double kE2 = kF * (2 - kF);
constexpr double kPi = 3.14159265358979323846;

std::array<double, 3> ECEFFromLLH(double latDeg, double lonDeg, double height) {
  const double lat = latDeg * kPi / 180, lon = lonDeg * kPi / 180;
  const double n = kA / std::sqrt(1 - kE2 * std::sin(lat) * std::sin(lat));
  return {(n + height) * std::cos(lat) * std::cos(lon), (n + height) * std::cos(lat) * std::sin(lon),
          (n * (1 - kE2) + height) * std::sin(lat)};
}

std::array<double, 3> LLHFromECEF(const std::array<double, 3>& e) {
  const double p = std::hypot(e[0], e[1]);
  double lat = std::atan2(e[2], p * (1 - kE2));
  double h = 0;
  for (int i = 0; i < 8; ++i) {
    const double n = kA / std::sqrt(1 - kE2 * std::sin(lat) * std::sin(lat));
    h = p / std::cos(lat) - n;
    lat = std::atan2(e[2], p * (1 - kE2 * n / (n + h)));
  }
  return {lat * 180 / kPi, std::atan2(e[1], e[0]) * 180 / kPi, h};
}

std::int64_t GPSMsFromUnixMs(std::int64_t unixMs) { return unixMs - 315964800000LL + 18000; }

std::uint32_t MSMEpochTime(char system, std::int64_t gpsMs) {
  if (system == 'R') {
    const std::int64_t glo = gpsMs - 18000 + 3 * 3600000;
    const std::int64_t dow = (glo / kDayMs) % 7;
    return static_cast<std::uint32_t>((dow << 27) | (glo % kDayMs));
  }
  if (system == 'C') return static_cast<std::uint32_t>(((gpsMs - 14000) % kWeekMs + kWeekMs) % kWeekMs);
  return static_cast<std::uint32_t>(gpsMs % kWeekMs);
}

Sky::Sky(const Station& st, std::uint64_t seed, std::shared_ptr<const Ephemerides> eph,
         std::vector<Obstruction> obstructions)
    : st_(st), eph_(std::move(eph)), obstructions_(std::move(obstructions)) {
  Rng rng(seed, kSkyStream);
  const struct {
    char system;
    int msmBase;
    int maxId;
    std::vector<int> signals;
  } kSystems[] = {
      {'G', 1070, 32, {2, 16}},  // L1 C/A, L2C
      {'R', 1080, 24, {2, 8}},   // G1 C/A, G2 C/A
      {'E', 1090, 36, {2, 22}},  // E1 C, E5a I
      {'C', 1120, 37, {2, 14}},  // B1I, B2I
      {'J', 1110, 10, {2, 16}},  // L1 C/A, L2C (L); IDs 1-10 are PRNs 193-202
  };
  for (const auto& k : kSystems) {
    Constellation c{k.system, k.msmBase, {}, k.signals, {}, {}, {}};
    std::vector<int> ids;
    for (int i = 1; i <= k.maxId; ++i) ids.push_back(i);
    const int n = std::min<int>(st.satellites, k.maxId);
    // A seeded partial shuffle picks the tracked satellites; kept in ID order
    // as the satellite mask lists them.
    for (int i = 0; i < n; ++i) {
      std::swap(ids[static_cast<std::size_t>(i)],
                ids[static_cast<std::size_t>(i) + rng.Below(ids.size() - static_cast<std::size_t>(i))]);
    }
    c.sats.assign(ids.begin(), ids.begin() + n);
    std::sort(c.sats.begin(), c.sats.end());
    for (std::size_t i = 0; i < c.sats.size(); ++i) {
      // 67..86 ms: the light time from a satellite 20000 to 26000 km away.
      c.rangeMs.push_back(67 + static_cast<double>(rng.Below(19000)) / 1000);
      // Up to about 800 m/s of range rate, in ms per second.
      c.rateMsPerS.push_back((static_cast<double>(rng.Below(1601)) - 800) / 299792458.0 * 1000);
      Rng cnr(seed, kCnrStreams + (static_cast<std::uint64_t>(k.system) << 8 | static_cast<std::uint64_t>(c.sats[i])));
      // The first signal 40 to 50 dB-Hz; the others 2 to 5 dB-Hz weaker.
      const int first = 40 + static_cast<int>(cnr.Below(11));
      for (std::size_t s = 0; s < c.signals.size(); ++s) {
        c.cnr.push_back(s == 0 ? first : first - 2 - static_cast<int>(cnr.Below(4)));
      }
    }
    systems_.push_back(std::move(c));
  }
}

std::vector<Sky::SentCN0> Sky::CN0Cells(int msmBase) const {
  std::vector<SentCN0> cells;
  for (const Constellation& c : systems_) {
    if (c.msmBase != msmBase) continue;
    for (std::size_t i = 0; i < c.sats.size(); ++i) {
      for (std::size_t g = 0; g < c.signals.size(); ++g) {
        cells.push_back({c.sats[i], c.signals[g], c.cnr[i * c.signals.size() + g]});
      }
    }
  }
  return cells;
}

const std::vector<int>& Sky::Satellites(char system) const {
  static const std::vector<int> kNone;
  for (const Constellation& c : systems_) {
    if (c.system == system) return c.sats;
  }
  return kNone;
}

bool Sky::IsMSM(int number) {
  const int base = number / 10 * 10;
  const int kind = number % 10;
  return (base == 1070 || base == 1080 || base == 1090 || base == 1110 || base == 1120) && (kind == 4 || kind == 7);
}

const Sky::Constellation* Sky::find(int msmNumber) const {
  if (!IsMSM(msmNumber)) return nullptr;
  for (const Constellation& c : systems_) {
    if (c.msmBase == msmNumber / 10 * 10) return &c;
  }
  return nullptr;
}

std::optional<Bytes> Sky::Payload(int number, std::int64_t gpsMs, bool more) const {
  BitWriter w;
  if (number == 1005 || number == 1006) {
    w.Put(static_cast<std::uint64_t>(number), 12);
    w.Put(static_cast<std::uint64_t>(st_.id), 12);
    w.Put(0, 6);  // ITRF realisation year: not given
    w.Put(1, 1);  // GPS
    w.Put(1, 1);  // GLONASS
    w.Put(1, 1);  // Galileo
    w.Put(0, 1);  // a real station, not a virtual one
    w.PutSigned(round0001(st_.ecef[0]), 38);
    w.Put(0, 1);  // oscillator indicator
    w.Put(0, 1);  // reserved
    w.PutSigned(round0001(st_.ecef[1]), 38);
    w.Put(0, 2);  // quarter cycle indicator
    w.PutSigned(round0001(st_.ecef[2]), 38);
    if (number == 1006) w.Put(static_cast<std::uint64_t>(round0001(st_.antennaHeight)), 16);
    return w.bytes();
  }
  if (number == 1033) {
    w.Put(1033, 12);
    w.Put(static_cast<std::uint64_t>(st_.id), 12);
    putText(w, st_.antenna);
    w.Put(static_cast<std::uint64_t>(st_.antennaSetup), 8);
    putText(w, st_.antennaSerial);
    putText(w, st_.receiver);
    putText(w, st_.firmware);
    putText(w, st_.receiverSerial);
    return w.bytes();
  }
  if (const Constellation* c = find(number)) return msm(*c, number % 10 == 7, gpsMs, more);
  return std::nullopt;
}

int Sky::glonassChannel(int slot) const {
  if (eph_) {
    if (auto it = eph_->glonassChannels.find(slot); it != eph_->glonassChannels.end()) return it->second;
  }
  return slot % 14 - 7;  // a made-up sky's: -7..+6
}

Bytes Sky::msm(const Constellation& c, bool msm7, std::int64_t gpsMs, bool more) const {
  BitWriter w;
  w.Put(static_cast<std::uint64_t>(c.msmBase + (msm7 ? 7 : 4)), 12);
  w.Put(static_cast<std::uint64_t>(st_.id), 12);
  w.Put(MSMEpochTime(c.system, gpsMs), 30);
  w.Put(more ? 1 : 0, 1);
  w.Put(0, 3);  // issue of data station
  w.Put(0, 7);  // reserved
  w.Put(0, 2);  // clock steering
  w.Put(0, 2);  // external clock
  w.Put(0, 1);  // divergence-free smoothing
  w.Put(0, 3);  // smoothing interval
  Observed obs;
  if (eph_) {
    obs = ObservedAt(*eph_, c.system, gpsMs, st_, obstructions_);
  } else {
    // Seconds into the week keep the ranges moving without growing past the
    // field sizes over a long run.
    const double t = static_cast<double>(gpsMs % kWeekMs) / 1000;
    obs.sats = c.sats;
    obs.rateMsPerS = c.rateMsPerS;
    for (std::size_t i = 0; i < c.sats.size(); ++i) {
      obs.rangeMs.push_back(c.rangeMs[i] + c.rateMsPerS[i] * std::fmod(t, 600.0));
    }
  }
  std::uint64_t satMask = 0;
  for (int id : obs.sats) satMask |= std::uint64_t{1} << (64 - id);
  w.Put(satMask, 64);
  std::uint32_t sigMask = 0;
  for (int id : c.signals) sigMask |= std::uint32_t{1} << (32 - id);
  w.Put(sigMask, 32);
  const std::size_t cells = obs.sats.size() * c.signals.size();
  for (std::size_t i = 0; i < cells; ++i) w.Put(1, 1);  // every satellite on every signal
  std::vector<int> cnr = c.cnr;
  if (eph_) {
    // The other signals 3 dB-Hz weaker than the first.
    cnr.clear();
    for (int first : obs.cn0) {
      for (std::size_t g = 0; g < c.signals.size(); ++g) cnr.push_back(first - 3 * static_cast<int>(g));
    }
  }

  const std::vector<double>& range = obs.rangeMs;
  std::vector<std::int64_t> roughInt(range.size()), roughFrac(range.size());
  for (std::size_t i = 0; i < range.size(); ++i) {
    const double r = std::round(range[i] * 1024) / 1024;
    roughInt[i] = static_cast<std::int64_t>(std::floor(r));
    roughFrac[i] = static_cast<std::int64_t>(std::llround((r - std::floor(r)) * 1024)) % 1024;
  }
  constexpr double kMetresPerMs = 299792.458;
  for (std::int64_t v : roughInt) w.Put(static_cast<std::uint64_t>(v), 8);
  if (msm7) {
    // Extended satellite information: the GLONASS frequency channel + 7,
    // the one its ephemeris gives under a recording's sky.
    for (int id : obs.sats) w.Put(c.system == 'R' ? static_cast<std::uint64_t>(glonassChannel(id) + 7) : 0, 4);
  }
  for (std::int64_t v : roughFrac) w.Put(static_cast<std::uint64_t>(v), 10);
  if (msm7) {
    for (double r : obs.rateMsPerS) w.PutSigned(std::llround(r * kMetresPerMs), 14);
  }

  auto fine = [&](std::size_t sat, double scale, double offsetMs) {
    const double rough = static_cast<double>(roughInt[sat]) + static_cast<double>(roughFrac[sat]) / 1024;
    return std::llround((range[sat] + offsetMs - rough) * scale);
  };
  // MSM7 carries the same observations with finer steps and wider fields.
  const std::size_t nsig = c.signals.size();
  for (std::size_t s = 0; s < obs.sats.size(); ++s) {
    for (std::size_t g = 0; g < nsig; ++g) w.PutSigned(fine(s, msm7 ? 0x1p29 : 0x1p24, 0), msm7 ? 20 : 15);
  }
  for (std::size_t s = 0; s < obs.sats.size(); ++s) {
    // The phase carries a small per-signal offset from the code.
    for (std::size_t g = 0; g < nsig; ++g) {
      w.PutSigned(fine(s, msm7 ? 0x1p31 : 0x1p29, 1e-5 * static_cast<double>(g + 1)), msm7 ? 24 : 22);
    }
  }
  for (std::size_t i = 0; i < cells; ++i) w.Put(msm7 ? 704 : 15, msm7 ? 10 : 4);  // locked for long
  for (std::size_t i = 0; i < cells; ++i) w.Put(0, 1);                            // no half-cycle ambiguity
  for (std::size_t i = 0; i < cells; ++i) {
    w.Put(static_cast<std::uint64_t>(cnr[i] * (msm7 ? 16 : 1)), msm7 ? 10 : 6);
  }
  if (msm7) {
    for (std::size_t s = 0; s < obs.sats.size(); ++s) {
      const double mps = obs.rateMsPerS[s] * kMetresPerMs;
      for (std::size_t g = 0; g < nsig; ++g) w.PutSigned(std::llround((mps - std::round(mps)) * 10000), 15);
    }
  }
  return w.bytes();
}

}  // namespace rxsim
