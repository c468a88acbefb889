#include "internal/scan/analyzer.h"

#include <algorithm>

#include "internal/als/answer.h"

namespace scan {

// The scope is needed: an unqualified name would find this member, which hides the free function.
std::uint64_t Summary::OutsideBytes() const { return scan::OutsideBytes(framedBytes, bytes); }

double Summary::UnframedShare() const { return OutsideShare(OutsideBytes(), bytes); }

Analyzer::Analyzer(Listener* listener) : Analyzer(listener, std::make_unique<Framer>()) {}

Analyzer::Analyzer(Listener* listener, std::unique_ptr<Framing> framing)
    : listener_(listener), framing_(std::move(framing)) {}

void Analyzer::Feed(std::span<const std::uint8_t> chunk) {
  framing_->Feed(chunk, *this);
  sum_.bytes += chunk.size();
}

void Analyzer::ALSPacket(const als::Packet& p) {
  ++sum_.alsPackets;
  ++sum_.alsTypes[static_cast<std::uint16_t>(p.group << 8 | p.sub)];
  if (const std::optional<als::Answer> a = als::AnswerOf(p.group, p.sub, p.payload)) {
    ++(a->ack ? sum_.acks : sum_.naks);
    if (a->to) ++(a->ack ? sum_.acked : sum_.nacked)[static_cast<std::uint16_t>(a->to->group << 8 | a->to->sub)];
  }
  if (listener_) listener_->OnALSPacket(p);
}

void Analyzer::ALSFailure() { ++sum_.alsChecksumFailures; }

void Analyzer::RTCMFrame(std::span<const std::uint8_t> frame, std::uint64_t offset) {
  ++sum_.rtcmFrames;
  const std::span<const std::uint8_t> payload = rtcm::FramePayload(frame);
  const int number = rtcm::parseMessageType(payload);
  if (number >= 0) {
    if (sum_.rtcmTypes.empty()) [[unlikely]]
      sum_.rtcmTypes.resize(4096);
    TypeStats& t = sum_.rtcmTypes[static_cast<std::size_t>(number)];
    if (t.count == 0) t.first = offset;
    t.last = offset;
    ++t.count;
  }
  if (listener_) listener_->OnRTCMFrame(number, frame, offset);
  switch (number) {
    case 1005:
    case 1006:
      if (auto p = rtcm::DecodeStationPosition(payload)) onStation(*p, offset);
      break;
    case 1007:
    case 1008:
    case 1033:
      if (rtcm::DecodeDescriptors(payload, descriptors_)) onDescriptors(descriptors_);
      break;
    default:
      onObservation(number, payload);
      break;
  }
}

void Analyzer::RTCMFailures(std::uint64_t start, std::uint64_t count) {
  sum_.rtcmCRCFailures += count;
  for (std::uint64_t i = 0; listener_ && i < count; ++i) listener_->OnRTCMFailure(start);
}

void Analyzer::Covered(std::uint64_t start, std::uint64_t end) {
  coverage_.Add(start, end);
  sum_.framedBytes = coverage_.Covered();
}

void Analyzer::NMEAFailure() { ++sum_.nmeaChecksumFailures; }

void Analyzer::NMEASentence(std::string_view s, std::string_view address, std::uint64_t start) {
  ++sum_.nmeaSentences;
  if (auto it = sum_.nmeaTypes.find(address); it != sum_.nmeaTypes.end()) {
    ++it->second;
  } else if (sum_.nmeaTypes.size() < kMaxNMEATypes) {
    sum_.nmeaTypes.emplace(std::string(address), 1);
  } else {
    ++sum_.nmeaOtherTypes;
  }
  if (listener_) listener_->OnNMEASentence(s, start);
}

namespace {
// 1005 and 1006 describe the same station; only 1006 carries the antenna
// height, so a missing height matches any.
bool samePlace(const rtcm::StationPosition& a, const rtcm::StationPosition& b) {
  // Not transitive: a 1005 matches 1006 messages with heights 100 and 200, which don't match each
  // other.
  return a.stationId == b.stationId && a.x == b.x && a.y == b.y && a.z == b.z &&
         (!a.hasHeight || !b.hasHeight || a.antennaHeight == b.antennaHeight);
}

void takeHeight(rtcm::StationPosition& to, const rtcm::StationPosition& from) {
  if (to.hasHeight || !from.hasHeight) return;
  to.hasHeight = true;
  to.antennaHeight = from.antennaHeight;
}
}  // namespace

void Analyzer::onStation(const rtcm::StationPosition& p, std::uint64_t offset) {
  if (listener_) listener_->OnStationPosition(p);
  auto& seen = sum_.stations;
  auto it = std::find_if(seen.begin(), seen.end(), [&](const StationSeen& s) { return samePlace(s.position, p); });
  // Compared with the previous message, not the list, so positions A, B, A give two changes but
  // two entries. An empty list means lastStation_ is not set yet.
  const bool moved = !seen.empty() && !samePlace(lastStation_, p);
  if (moved) ++sum_.stationChanges;
  // A 1005 between two 1006 keeps the height they are compared by.
  rtcm::StationPosition last = p;
  if (!moved) takeHeight(last, lastStation_);
  lastStation_ = last;
  if (it == seen.end()) {
    // The change is already counted and lastStation_ updated, so only the per-position entry is
    // missing beyond the cap.
    if (seen.size() >= kMaxStations) {
      ++sum_.otherStationFrames;
      return;
    }
    seen.push_back({p, 0, offset, offset});
    // push_back may move the elements, so the iterator is taken anew.
    it = seen.end() - 1;
  }
  // An entry opened by a 1005 gets its height from the first matching 1006; from then on another
  // height is another place.
  takeHeight(it->position, p);
  ++it->frames;
  it->last = offset;
}

namespace {
// Takes a non-empty field; true when it replaced a different non-empty one.
bool merge(std::string& have, const std::string& got) {
  // An empty field never erases a known value, and filling an empty one is no change.
  if (got.empty() || have == got) return false;
  const bool changed = !have.empty();
  have = got;
  return changed;
}
}  // namespace

void Analyzer::onDescriptors(const rtcm::Descriptors& d) {
  if (listener_) listener_->OnDescriptors(d);
  auto& seen = sum_.equipment;
  auto it = std::find_if(seen.begin(), seen.end(),
                         [&](const EquipmentSeen& e) { return e.descriptors.stationId == d.stationId; });
  if (it == seen.end()) {
    if (seen.size() >= kMaxStations) {
      ++sum_.otherEquipmentFrames;
      return;
    }
    seen.push_back({});
    it = seen.end() - 1;
    it->descriptors.stationId = d.stationId;
    it->descriptors.setupId = d.setupId;
  }
  rtcm::Descriptors& have = it->descriptors;
  bool changed = merge(have.antenna, d.antenna);
  // The non-short-circuiting |= makes every merge run even after a change is found; || would leave
  // later fields stale.
  changed |= merge(have.antennaSerial, d.antennaSerial);
  changed |= merge(have.receiverType, d.receiverType);
  changed |= merge(have.firmware, d.firmware);
  changed |= merge(have.receiverSerial, d.receiverSerial);
  if (have.setupId != d.setupId) {
    changed |= it->frames > 0;
    have.setupId = d.setupId;
  }
  // One message adds at most one change, however many fields differ.
  if (changed) ++sum_.equipmentChanges;
  ++it->frames;
}

void Analyzer::onMSM(const rtcm::MSMHeader& h) {
  if (listener_) listener_->OnMSMHeader(h);
  MSMStats& m = sum_.msm[static_cast<std::size_t>(h.system)];
  // Seeded from the first header; otherwise the minimum would stay at its initial 0.
  if (m.frames == 0) {
    m.minSatellites = m.maxSatellites = h.satellites;
    m.firstEpoch = h.epoch;
  }
  m.minSatellites = std::min(m.minSatellites, h.satellites);
  m.maxSatellites = std::max(m.maxSatellites, h.satellites);
  m.lastEpoch = h.epoch;
  ++m.frames;
}

void Analyzer::onObservation(int number, std::span<const std::uint8_t> payload) {
  const bool msm = rtcm::IsMSM(number);
  if (!msm && !(number >= 1001 && number <= 1004) && !(number >= 1009 && number <= 1012)) return;
  bool cells = true;
  if (msm) {
    if (!rtcm::DecodeMSM(payload, msm_)) {
      // A header that holds still counts for its constellation.
      if (auto h = rtcm::DecodeMSMHeader(payload)) onMSM(*h);
      ++sum_.msmMalformed;
      return;
    }
    onMSM(msm_.header);
  } else {
    cells = rtcm::DecodeLegacyObservations(payload, msm_);
  }
  const std::optional<rtcm::ObservationTime> t = rtcm::DecodeObservationTime(number, payload);
  if (!t) return;
  const rtcm::Constellation system = msm              ? msm_.header.system
                                     : number <= 1004 ? rtcm::Constellation::kGPS
                                                      : rtcm::Constellation::kGLONASS;
  if (atTime(*t, system)) {
    signals_.OnEpoch(epoch_);
    if (listener_) listener_->OnEpoch(epoch_);
  }
  if (cells) {
    signals_.Add(msm_);
    if (listener_) listener_->OnMSM(msm_, epoch_);
  }
  if (!t->more) signals_.OnEpochComplete();
}

namespace {
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kWeekMs = 7 * kDayMs;

// The time `ms` of a period (a week, or a day when only the time of day is
// known) nearest to `near`: a stream goes on across the period's end.
std::int64_t nearest(std::int64_t near, std::int64_t ms, std::int64_t period) {
  // The double remainder keeps the offset non-negative when `near` is below zero, which happens
  // when time steps back across the start of the first week.
  const std::int64_t start = near - ((near % period) + period) % period;
  std::int64_t t = start + ms;
  // At near 604,799,000 in a week of 604,800,000, ms 0 first gives t = 0; that is more than half a
  // period behind, so t becomes 604,800,000, one second on.
  if (t - near > period / 2) t -= period;
  if (near - t > period / 2) t += period;
  return t;
}
}  // namespace

bool Analyzer::atTime(const rtcm::ObservationTime& t, rtcm::Constellation system) {
  // A message of a constellation not yet in the epoch under way, which said
  // more of its messages follow, belongs to it whatever time it gives: one
  // whose field carries another time scale (BeiDou fields with GPS time,
  // GLONASS off by the leap seconds of its year) must not open epochs of its
  // own. A constellation seen again at another time is the next epoch (the
  // last messages of this one were lost).
  const std::uint32_t bit = 1u << static_cast<int>(system);
  const bool join = haveEpoch_ && more_ && !(epochSystems_ & bit);
  more_ = t.more;
  epochSystems_ |= bit;
  if (!haveEpoch_) {
    // A first time without its day is placed on the week's first day until a
    // dated one tells the day.
    epoch_.gpsMs = t.ms;
    haveEpoch_ = true;
    dated_ = t.dayKnown;
    return true;
  }
  std::int64_t ms = 0;
  if (t.dayKnown && !dated_) {
    // The first time with its day moves the undated epochs before it to the
    // day nearest to it; the listeners learn it with the next epoch.
    const std::int64_t shift = nearest(t.ms, (epoch_.gpsMs % kDayMs + kDayMs) % kDayMs, kDayMs) - epoch_.gpsMs;
    epoch_.gpsMs += shift;
    pendingShift_ += shift;
    dated_ = true;
    ms = t.ms;
  } else {
    ms = nearest(epoch_.gpsMs, t.ms, t.dayKnown ? kWeekMs : kDayMs);
  }
  if (join || ms == epoch_.gpsMs) return false;
  epochSystems_ = bit;
  ++epoch_.index;
  epoch_.gpsMs = ms;
  epoch_.shift = pendingShift_;
  pendingShift_ = 0;
  return true;
}

}  // namespace scan
