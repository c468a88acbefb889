/*
 * Sits in a chain of listeners, handing each event to the next one before using it, and works out
 * where the satellites stood as seen from the station. Ephemerides and a station position give
 * directions, which are cached per satellite; MSM cells joined with them give the azimuth and
 * elevation ranges and the C/N0 by elevation. At regular instants the satellites with an ephemeris
 * are also sampled, observed or not, and from these samples come the figures on missed satellites.
 * A sample is taken only when the next epoch begins, so the caller ends the stream with Flush.
 */
#include "internal/scan/sky.h"

#include <algorithm>
#include <cmath>

namespace scan {

namespace {

constexpr std::int64_t kWeekMs = 604800000;

// The ephemeris's number for a satellite of an MSM mask: QZSS's masks count
// from PRN 193.
int prnOf(rtcm::Constellation system, int satellite) {
  return system == rtcm::Constellation::kQZSS ? satellite + 192 : satellite;
}

// Epoch times count on past a week's end, so the weeks are taken off: 604801000 ms gives 1.0 s.
double towOf(std::int64_t gpsMs) { return static_cast<double>(gpsMs % kWeekMs) / 1000; }

}  // namespace

// Walks up the histogram until half the values are passed: with 4 values it wants the 2nd lowest,
// with 5 the 3rd. count must equal the sum of the histogram, or the walk may end without an
// answer.
std::optional<double> CN0Bin::Median() const {
  if (count == 0) return std::nullopt;
  // The lower median of an even count: a value that was measured.
  const std::uint64_t want = (count + 1) / 2;
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < histogram.size(); ++i) {
    seen += histogram[i];
    if (seen >= want) return static_cast<double>(i) / 16;
  }
  return std::nullopt;
}

// An interval of zero or less becomes 30000 ms, since OnEpoch divides by it. The tables have one
// slot more than there are IDs, so that IDs counted from 1 index them directly. A position given
// here is final: those the stream sends are then only passed on.
SkyWatch::SkyWatch(Listener* next, std::int64_t everyMs, std::optional<orbit::Vec3> position)
    : next_(next),
      everyMs_(everyMs > 0 ? everyMs : 30000),
      fixedPosition_(position.has_value()),
      tracks_(static_cast<std::size_t>(rtcm::kConstellations) * (kMaxSatellites + 1)),
      directions_(tracks_.size()),
      cn0_(static_cast<std::size_t>(rtcm::kConstellations) * (kMaxSignals + 1)),
      observed_(tracks_.size()),
      addedFrom_(tracks_.size()) {
  if (position) position_.emplace(*position);
  for (int c = 0; c < rtcm::kConstellations; ++c) {
    const auto system = static_cast<rtcm::Constellation>(c);
    for (int sat = 0; sat <= kMaxSatellites; ++sat) {
      tracks_[satIndex(system, sat)].system = system;
      tracks_[satIndex(system, sat)].satellite = sat;
    }
    for (int sig = 0; sig <= kMaxSignals; ++sig) {
      cn0_[signalIndex(system, sig)].system = system;
      cn0_[signalIndex(system, sig)].signal = sig;
    }
  }
}

// Does not check the range: satellite 65 would land in the next constellation's row, so callers
// check the ID first.
std::size_t SkyWatch::satIndex(rtcm::Constellation system, int satellite) {
  return static_cast<std::size_t>(system) * (kMaxSatellites + 1) + static_cast<std::size_t>(satellite);
}

std::size_t SkyWatch::signalIndex(rtcm::Constellation system, int signal) {
  return static_cast<std::size_t>(system) * (kMaxSignals + 1) + static_cast<std::size_t>(signal);
}

void SkyWatch::OnALSPacket(const als::Packet& p) {
  if (next_) next_->OnALSPacket(p);
}

void SkyWatch::OnRTCMFrame(int type, std::span<const std::uint8_t> frame, std::uint64_t offset) {
  if (next_) next_->OnRTCMFrame(type, frame, offset);
  if (frame.size() < 6) return;
  // Three bytes of preamble and length come before the payload and three of CRC after it.
  const auto payload = frame.subspan(3, frame.size() - 6);
  switch (type) {
    case 1019:
    case 1042:
    case 1044:
    case 1045:
    case 1046: {
      LastEphemeris* last = lastEphemeris(type, payload);
      if (!last) break;
      // Ephemerides are repeated often, so an unchanged payload reuses the earlier decoding,
      // including one that gave nothing.
      const bool same = std::equal(payload.begin(), payload.end(), last->payload.begin(), last->payload.end());
      if (!same) {
        last->payload.assign(payload.begin(), payload.end());
        last->kepler = rtcm::DecodeKeplerEphemeris(payload);
      }
      if (const auto& k = last->kepler) {
        sky_.Add(*k);
        ++ephemerides_;
        // Back from the PRN to the MSM's numbering, which the tables use: QZSS PRN 193 is
        // satellite 1.
        const int sat = k->system == rtcm::Constellation::kQZSS ? k->prn - 192 : k->prn;
        if (sat < 1 || sat > kMaxSatellites) break;
        // The very ephemeris its direction was worked out from, sent again:
        // the direction stands.
        const LastEphemeris*& from = addedFrom_[satIndex(k->system, sat)];
        // The direction is also dropped when the satellite's previous ephemeris came from another
        // entry, as when 1045 and 1046 take turns for one Galileo satellite: sky_ has been given a
        // different one since.
        if (!(same && from == last)) forget(k->system, sat);
        from = last;
      }
      break;
    }
    case 1020:
      if (auto g = rtcm::DecodeGlonassEphemeris(payload)) {
        sky_.Add(*g);
        ++ephemerides_;
        // No payload is compared here, so each decoded 1020 drops the cached direction, repeated
        // or not.
        forget(rtcm::Constellation::kGLONASS, g->slot);
      }
      break;
    default:
      break;
  }
}

SkyWatch::LastEphemeris* SkyWatch::lastEphemeris(int type, std::span<const std::uint8_t> payload) {
  // The satellite's field follows the 12 bits of the message number in each
  // of these messages; its first 6 bits pick the entry (a key only: the whole
  // payload is compared).
  if (payload.size() < 3) return nullptr;
  std::size_t kind = 0;
  switch (type) {
    case 1019:
      kind = 0;
      break;
    case 1042:
      kind = 1;
      break;
    case 1044:
      kind = 2;
      break;
    case 1045:
      kind = 3;
      break;
    default:
      kind = 4;
      break;
  }
  // The low 4 bits of the second byte and the top 2 of the third: 1019 for PRN 5 starts 3F B1 4x,
  // giving 1 << 2 | 1 = 5.
  const std::size_t field = ((payload[1] & 0x0f) << 2) | (payload[2] >> 6);
  // Sized once and never again: addedFrom_ holds pointers into this table, which a later resize
  // could leave dangling.
  if (lastEphemerides_.empty()) lastEphemerides_.resize(5 * 64);
  return &lastEphemerides_[kind * 64 + field];
}

void SkyWatch::OnNMEASentence(std::string_view sentence, std::uint64_t offset) {
  if (next_) next_->OnNMEASentence(sentence, offset);
}

void SkyWatch::OnStationPosition(const rtcm::StationPosition& p) {
  if (next_) next_->OnStationPosition(p);
  if (fixedPosition_) return;
  const orbit::Vec3 at{rtcm::StationMetres(p.x), rtcm::StationMetres(p.y), rtcm::StationMetres(p.z)};
  if (position_ && position_->Station().x == at.x && position_->Station().y == at.y && position_->Station().z == at.z) {
    return;
  }
  position_.emplace(at);
  // The cached directions were seen from the old position. Ranges and samples already gathered
  // stay as they are.
  for (Direction& d : directions_) d = {};
}

void SkyWatch::OnDescriptors(const rtcm::Descriptors& d) {
  if (next_) next_->OnDescriptors(d);
}

void SkyWatch::OnMSMHeader(const rtcm::MSMHeader& h) {
  if (next_) next_->OnMSMHeader(h);
}

void SkyWatch::OnRTCMFailure(std::uint64_t offset) {
  if (next_) next_->OnRTCMFailure(offset);
}

void SkyWatch::OnEpoch(const Epoch& e) {
  if (next_) next_->OnEpoch(e);
  // The earlier epoch is sampled only now because its MSMs, which mark observed_, came after its
  // own OnEpoch. With an interval of 30000, the epoch at 60000 is sampled when the one at 61000
  // begins.
  if (sampleMs_) sample();
  // An instant the stream comes back to (epochs of constellations whose
  // times disagree interleave) is sampled once.
  if (e.gpsMs % everyMs_ == 0 && e.gpsMs != lastSampleMs_) {
    lastSampleMs_ = e.gpsMs;
    sampleMs_ = e.gpsMs;
    std::fill(observed_.begin(), observed_.end(), std::uint8_t{0});
  }
}

void SkyWatch::OnMSM(const rtcm::MSM& m, const Epoch& e) {
  if (next_) next_->OnMSM(m, e);
  const rtcm::Constellation system = m.header.system;
  observing_[static_cast<std::size_t>(system)] = true;
  if (sampleMs_ == e.gpsMs) {
    for (int sat : m.satellites) {
      if (sat >= 1 && sat <= kMaxSatellites) observed_[satIndex(system, sat)] = 1;
    }
  }
  // The marks above are set even without a position, as one may still arrive before the sample is
  // taken.
  if (!position_) return;
  // Through pointers and sizes held here: the stores into the tables below
  // would otherwise have the message's vectors read again at every cell.
  const rtcm::MSMCell* cells = m.cells.data();
  const std::size_t ncells = m.cells.size();
  CN0ByElevation* bySignal = cn0_.data() + signalIndex(system, 0);
  std::size_t cell = 0;
  for (int sat : m.satellites) {
    const auto d = directionOf(system, sat, e.gpsMs);
    // The cells of this satellite, which come together in the order sent.
    const std::size_t first = cell;
    while (cell < ncells && cells[cell].satellite == sat) ++cell;
    // Only after the satellite's cells have been stepped over, or those of the satellites after it
    // would no longer line up.
    if (!d || sat < 1 || sat > kMaxSatellites) continue;
    SkyTrack& t = tracks_[satIndex(system, sat)];
    if (!t.seen) {
      t.seen = true;
      t.minAzimuth = t.maxAzimuth = d->azimuth;
      t.minElevation = t.maxElevation = d->elevation;
    } else {
      // Azimuths unwrapped along the track, so that one crossing north reads
      // as 350° to 10°, not as the whole circle.
      double az = d->azimuth;
      // A track at 350° that gets 10° is 340° off its middle, so 10° becomes 370° and the range
      // 350° to 370°. The bounds may therefore lie below 0° or above 360°.
      const double mid = (t.minAzimuth + t.maxAzimuth) / 2;
      while (az - mid > 180) az -= 360;
      while (az - mid < -180) az += 360;
      t.minAzimuth = std::min(t.minAzimuth, az);
      t.maxAzimuth = std::max(t.maxAzimuth, az);
      t.minElevation = std::min(t.minElevation, d->elevation);
      t.maxElevation = std::max(t.maxElevation, d->elevation);
    }
    // Below the horizon a satellite still widens its track but adds no C/N0.
    if (d->elevation < 0) continue;
    const auto bin = static_cast<std::size_t>(std::min(kElevationBins - 1,
                                                       static_cast<int>(d->elevation / kElevationBinDeg)));
    for (std::size_t i = first; i < cell; ++i) {
      const rtcm::MSMCell& c = cells[i];
      if (!c.cn0 || c.signal < 1 || c.signal > kMaxSignals) continue;
      CN0Bin& b = bySignal[c.signal].bins[bin];
      // A histogram is allocated at its first value, so bins that stay empty cost no table.
      if (b.histogram.empty()) [[unlikely]]
        b.histogram.assign(kCN0Steps, 0);
      // MSM's C/N0 is a whole number of steps: lround only for what is not.
      const double scaled = *c.cn0 * 16;
      std::size_t step = 0;
      // The range is tested before the casts, as converting a double that does not fit an int is
      // undefined. 41.5 dB-Hz is 664 exactly and goes this way; 41.53 gives 664.48 and is rounded
      // below.
      if (scaled >= 0 && scaled < kCN0Steps && scaled == static_cast<double>(static_cast<int>(scaled))) [[likely]] {
        step = static_cast<std::size_t>(static_cast<int>(scaled));
      } else {
        step = static_cast<std::size_t>(std::clamp(std::lround(scaled), 0L, static_cast<long>(kCN0Steps - 1)));
      }
      ++b.histogram[step];
      ++b.count;
    }
  }
}

// The last instant due has no later epoch to trigger its sample. A second call does nothing, since
// sample clears sampleMs_.
void SkyWatch::Flush() {
  if (sampleMs_) sample();
}

// Needs position_ to be set, which callers check. A cached direction serves epochs less than
// kDirectionReuseMs away on either side, as time may run back.
std::optional<orbit::Direction> SkyWatch::directionOf(rtcm::Constellation system, int satellite, std::int64_t gpsMs) {
  if (satellite < 1 || satellite > kMaxSatellites) return std::nullopt;
  Direction& d = directions_[satIndex(system, satellite)];
  if (d.d && std::abs(gpsMs - d.atMs) < kDirectionReuseMs) return d.d;
  if (d.noEphemeris) return std::nullopt;
  const int prn = prnOf(system, satellite);
  d.atMs = gpsMs;
  d.d = sky_.Look(system, prn, towOf(gpsMs), *position_);
  // Without an ephemeris the lookup is not tried again until forget or a new position clears the
  // entry; with one that gave no direction, it is tried at the next call.
  d.noEphemeris = !d.d && !sky_.Has(system, prn);
  d.ephemerides = ephemerides_;
  return d.d;
}

void SkyWatch::sample() {
  const std::int64_t at = *sampleMs_;
  sampleMs_.reset();
  if (!position_) return;
  const double tow = towOf(at);
  sky_.ForEach([&](rtcm::Constellation system, int prn) {
    const int sat = system == rtcm::Constellation::kQZSS ? prn - 192 : prn;
    if (sat < 1 || sat > 64) return;
    // The observations of this very epoch may have worked it out already
    // (their reuse ran out): the same figures.
    Direction& cached = directions_[satIndex(system, sat)];
    // Stricter than directionOf: a sample takes only a direction worked out for this very instant,
    // with no ephemeris added since.
    if (!(cached.d && cached.atMs == at && cached.ephemerides == ephemerides_)) {
      // Worked out exactly at this epoch: the observations' next epochs reuse it.
      cached = {at, sky_.Look(system, prn, tow, *position_), false, ephemerides_};
    }
    const std::optional<orbit::Direction>& d = cached.d;
    if (!d || d->elevation < 0) return;
    SkyTrack& t = tracks_[satIndex(system, sat)];
    // A full track keeps its earliest samples and drops later ones.
    if (t.samples.size() >= kMaxTrackSamples) return;
    const bool observed = observed_[satIndex(system, sat)] != 0;
    t.samples.push_back({tow, d->azimuth, d->elevation, observed, sky_.Healthy(system, prn)});
  });
  std::fill(observed_.begin(), observed_.end(), std::uint8_t{0});
}

// Collects, by sector of azimuth, healthy satellites that stood high enough but were not observed.
// A satellite counts once per sector however many samples missed it, and the highest elevation is
// rounded up, 41.2° to 42.
std::vector<HiddenSector> SkyWatch::Hidden() const {
  constexpr int kSectors = 360 / kSectorDeg;
  std::array<double, kSectors> highest{};
  std::array<int, kSectors> lost{};
  for (const SkyTrack& t : tracks_) {
    // A constellation the stream never sent an MSM of says nothing about obstructions.
    if (!observing_[static_cast<std::size_t>(t.system)]) continue;
    std::array<bool, kSectors> counted{};
    for (const SkySample& s : t.samples) {
      if (s.observed || !s.healthy || s.elevation < kHiddenAboveDeg) continue;
      const auto i = static_cast<std::size_t>(std::min(kSectors - 1, static_cast<int>(s.azimuth / kSectorDeg)));
      highest[i] = std::max(highest[i], s.elevation);
      if (!counted[i]) {
        counted[i] = true;
        ++lost[i];
      }
    }
  }
  std::vector<HiddenSector> out;
  for (int i = 0; i < kSectors; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (lost[k] > 0) out.push_back({i * kSectorDeg, static_cast<int>(std::ceil(highest[k])), lost[k]});
  }
  return out;
}

std::optional<double> SkyWatch::HighestMissed() const {
  std::optional<double> highest;
  for (const SkyTrack& t : tracks_) {
    if (t.samples.empty()) continue;
    // Zero tells "sampled, but nothing missed" from the empty result, which means no samples at
    // all.
    if (!highest) highest = 0;
    if (!observing_[static_cast<std::size_t>(t.system)]) continue;
    for (const SkySample& s : t.samples) {
      if (!s.observed && s.healthy) highest = std::max(*highest, s.elevation);
    }
  }
  return highest;
}

// Adds up the histograms of all signals, since a median cannot be had from the bins' own medians.
// An elevation inside a bin takes in that whole bin; cells may be null.
std::optional<double> SkyWatch::MedianCN0Above(int elevationDeg, std::uint64_t* cells) const {
  CN0Bin all;
  all.histogram.assign(kCN0Steps, 0);
  for (const CN0ByElevation& c : cn0_) {
    for (int i = std::max(0, elevationDeg / kElevationBinDeg); i < kElevationBins; ++i) {
      const CN0Bin& b = c.bins[static_cast<std::size_t>(i)];
      for (std::size_t k = 0; k < b.histogram.size(); ++k) all.histogram[k] += b.histogram[k];
      all.count += b.count;
    }
  }
  if (cells) *cells = all.count;
  return all.Median();
}

// The pointers lead into tracks_, which keeps its size after construction; a satellite appears if
// it was seen with a direction or merely sampled.
std::vector<const SkyTrack*> SkyWatch::Tracks() const {
  std::vector<const SkyTrack*> out;
  for (const SkyTrack& t : tracks_) {
    if (t.seen || !t.samples.empty()) out.push_back(&t);
  }
  return out;
}

const SkyTrack* SkyWatch::Track(rtcm::Constellation system, int satellite) const {
  if (satellite < 1 || satellite > kMaxSatellites) return nullptr;
  const SkyTrack& t = tracks_[satIndex(system, satellite)];
  return t.seen || !t.samples.empty() ? &t : nullptr;
}

std::vector<const CN0ByElevation*> SkyWatch::CN0() const {
  std::vector<const CN0ByElevation*> out;
  for (const CN0ByElevation& c : cn0_) {
    bool any = false;
    for (const CN0Bin& b : c.bins) any = any || b.count > 0;
    if (any) out.push_back(&c);
  }
  return out;
}

// Also clears noEphemeris, so that the next directionOf looks again. Numbers out of range, such as
// a GLONASS slot of 0, are ignored.
void SkyWatch::forget(rtcm::Constellation system, int satellite) {
  if (satellite >= 1 && satellite <= kMaxSatellites) directions_[satIndex(system, satellite)] = {};
}

}  // namespace scan
