#include "internal/scan/analyzer.h"

#include <algorithm>

namespace scan {

std::uint64_t Summary::OutsideBytes() const { return scan::OutsideBytes(framedBytes, bytes); }

double Summary::UnframedShare() const { return OutsideShare(OutsideBytes(), bytes); }

void Analyzer::Spans::Add(std::uint64_t start, std::uint64_t end) {
  start_[next_] = start;
  end_[next_] = end;
  next_ = (next_ + 1) % kSize;
  used_ = std::min(used_ + 1, kSize);
}

bool Analyzer::Spans::Contains(std::uint64_t at) const {
  // Newest first: a failure usually began in one of the last few items.
  for (std::size_t i = 0; i < used_; ++i) {
    const std::size_t k = (next_ + kSize - 1 - i) % kSize;
    if (end_[k] <= at) return false;  // older items end earlier still
    if (start_[k] <= at) return true;
  }
  return false;
}

Analyzer::Analyzer(Listener* listener) : listener_(listener) { sum_.rtcmTypes.resize(4096); }

void Analyzer::Feed(std::span<const std::uint8_t> chunk) {
  std::uint64_t at = sum_.bytes;
  for (std::uint8_t b : chunk) {
    if (const als::Packet* p = als_.Feed(b)) {
      onALS(*p);
    } else if (als_.ChecksumFailures() != alsFailuresSeen_) [[unlikely]] {
      onALSFailure();
    }
    if (pendingRTCMFailures_ > 0 && als_.OldestCandidateOffset() > pendingSince_) [[unlikely]] {
      sum_.rtcmCRCFailures += pendingRTCMFailures_;
      for (; listener_ && pendingRTCMFailures_ > 0; --pendingRTCMFailures_) listener_->OnRTCMFailure(pendingSince_);
      pendingRTCMFailures_ = 0;
    }

    const rtcm::parserState before = rtcm_.State();
    const rtcm::FeedResult r = rtcm_.Feed(b);
    if (before != rtcm::statePayload) [[unlikely]] {
      if (r.complete) {
        onRTCM(at);
      } else if (before == rtcm::statePreamble && rtcm_.State() == rtcm::stateHeader1) {
        rtcmStart_ = at;
      } else if (before == rtcm::stateCRC3) {
        onRTCMFailure(rtcmStart_);
      }
    }

    if (nmea::Reader::Result n = nmea_.Feed(b, at); n != nmea::Reader::Result::kNone) [[unlikely]]
      onNMEA(n);
    ++at;
  }
  sum_.bytes = at;
}

void Analyzer::onALS(const als::Packet& p) {
  ++sum_.alsPackets;
  const std::uint64_t end = p.offset + p.payload.size() + als::kOverhead;
  cover(p.offset, end);
  alsSpans_.Add(p.offset, end);
  // RTCM candidates that began inside this packet were its data.
  if (p.offset <= pendingSince_) pendingRTCMFailures_ = 0;
  ++sum_.alsTypes[static_cast<std::uint16_t>(p.group << 8 | p.sub)];
  if (p.group == kAckGroup && (p.sub == kAckSub || p.sub == kNakSub)) {
    const bool ack = p.sub == kAckSub;
    ++(ack ? sum_.acks : sum_.naks);
    if (p.payload.size() >= 2) {
      ++(ack ? sum_.acked : sum_.nacked)[static_cast<std::uint16_t>(p.payload[0] << 8 | p.payload[1])];
    }
  }
  if (listener_) listener_->OnALSPacket(p);
}

void Analyzer::onALSFailure() {
  alsFailuresSeen_ = als_.ChecksumFailures();
  const std::uint64_t start = als_.LastFailureOffset();
  if (!rtcmSpans_.Contains(start) && !nmeaSpans_.Contains(start)) ++sum_.alsChecksumFailures;
}

void Analyzer::onRTCM(std::uint64_t at) {
  const std::span<const std::uint8_t> frame = rtcm_.LastFrame();
  const std::uint64_t offset = at + 1 - frame.size();
  ++sum_.rtcmFrames;
  cover(offset, at + 1);
  rtcmSpans_.Add(offset, at + 1);
  // An F1 D9 inside a frame whose CRC holds is its data: give up such ALS
  // candidates now rather than when their random length runs out.
  als_.DropFrom(offset);
  const std::span<const std::uint8_t> payload = rtcm::FramePayload(frame);
  const int number = rtcm::parseMessageType(payload);
  if (number >= 0) {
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
      if (auto d = rtcm::DecodeDescriptors(payload)) onDescriptors(*d);
      break;
    default:
      onObservation(number, payload);
      break;
  }
}

void Analyzer::onRTCMFailure(std::uint64_t start) {
  if (alsSpans_.Contains(start) || nmeaSpans_.Contains(start)) return;
  // Inside an ALS candidate still under way: decided when it ends.
  if (als_.OldestCandidateOffset() <= start) {
    if (pendingRTCMFailures_++ == 0) pendingSince_ = start;
    return;
  }
  ++sum_.rtcmCRCFailures;
  if (listener_) listener_->OnRTCMFailure(start);
}

void Analyzer::cover(std::uint64_t start, std::uint64_t end) {
  coverage_.Add(start, end);
  sum_.framedBytes = coverage_.Covered();
}

void Analyzer::onNMEA(nmea::Reader::Result r) {
  const std::uint64_t start = nmea_.SentenceOffset();
  if (r == nmea::Reader::Result::kLineEnd) {
    cover(start, nmea_.SentenceEnd());
    return;
  }
  if (r == nmea::Reader::Result::kChecksumFailure) {
    if (!alsSpans_.Contains(start) && !rtcmSpans_.Contains(start)) ++sum_.nmeaChecksumFailures;
    return;
  }
  const std::string_view s = nmea_.Sentence();
  ++sum_.nmeaSentences;
  cover(start, start + s.size());
  nmeaSpans_.Add(start, start + s.size());
  const std::string_view address = nmea_.Address();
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
  const bool moved = !seen.empty() && !samePlace(lastStation_, p);
  if (moved) ++sum_.stationChanges;
  // A 1005 between two 1006 keeps the height they are compared by.
  rtcm::StationPosition last = p;
  if (!moved) takeHeight(last, lastStation_);
  lastStation_ = last;
  if (it == seen.end()) {
    if (seen.size() >= kMaxStations) {
      ++sum_.otherStationFrames;
      return;
    }
    seen.push_back({p, 0, offset, offset});
    it = seen.end() - 1;
  }
  takeHeight(it->position, p);
  ++it->frames;
  it->last = offset;
}

namespace {
// Takes a non-empty field; true when it replaced a different non-empty one.
bool merge(std::string& have, const std::string& got) {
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
  changed |= merge(have.antennaSerial, d.antennaSerial);
  changed |= merge(have.receiverType, d.receiverType);
  changed |= merge(have.firmware, d.firmware);
  changed |= merge(have.receiverSerial, d.receiverSerial);
  if (have.setupId != d.setupId) {
    changed |= it->frames > 0;
    have.setupId = d.setupId;
  }
  if (changed) ++sum_.equipmentChanges;
  ++it->frames;
}

void Analyzer::onMSM(const rtcm::MSMHeader& h) {
  if (listener_) listener_->OnMSMHeader(h);
  MSMStats& m = sum_.msm[static_cast<std::size_t>(h.system)];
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
  const std::int64_t start = near - ((near % period) + period) % period;
  std::int64_t t = start + ms;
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
