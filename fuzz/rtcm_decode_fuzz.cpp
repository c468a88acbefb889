// The station and MSM decoders on any payload never read past it: each
// payload and each cut of it is copied to a heap block of exactly its size,
// so that AddressSanitizer stops a read beyond. A decoder names only its own
// message numbers, and a cut payload decodes to nothing or to what the whole
// one does: a field it cannot hold all of is never made up. The input is the
// payload, message number first, as a frame carries it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "internal/rtcm/messages.h"
#include "internal/rtcm/msm.h"
#include "internal/testsupport/check.h"

namespace {

using testsupport::Check;

auto fields(const rtcm::StationPosition& p) {
  return std::tie(p.messageNumber, p.stationId, p.itrfYear, p.x, p.y, p.z, p.hasHeight, p.antennaHeight, p.gps,
                  p.glonass, p.galileo);
}

auto fields(const rtcm::Descriptors& d) {
  return std::tie(d.messageNumber, d.stationId, d.antenna, d.setupId, d.antennaSerial, d.receiverType, d.firmware,
                  d.receiverSerial);
}

auto fields(const rtcm::MSMHeader& h) {
  return std::tie(h.messageNumber, h.system, h.msm, h.stationId, h.epoch, h.multipleMessage, h.satellites, h.signals);
}

bool sameCells(const std::vector<rtcm::MSMCell>& a, const std::vector<rtcm::MSMCell>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].satellite != b[i].satellite || a[i].signal != b[i].signal || a[i].code != b[i].code ||
        a[i].cn0 != b[i].cn0) {
      return false;
    }
  }
  return true;
}

auto fields(const rtcm::MSM& m) { return std::tuple(fields(m.header), m.satellites, m.signals, m.cells.size()); }

bool sameMSM(const rtcm::MSM& a, const rtcm::MSM& b) { return fields(a) == fields(b) && sameCells(a.cells, b.cells); }

// A whole MSM agrees with its header and its masks.
void judgeMSM(const rtcm::MSM& m, const std::optional<rtcm::MSMHeader>& header) {
  Check(header && fields(*header) == fields(m.header));
  Check(m.satellites.size() == static_cast<std::size_t>(m.header.satellites) &&
        m.signals.size() == static_cast<std::size_t>(m.header.signals) && m.cells.size() <= 64);
  Check(std::is_sorted(m.satellites.begin(), m.satellites.end()) &&
        std::adjacent_find(m.satellites.begin(), m.satellites.end()) == m.satellites.end());
  Check(std::is_sorted(m.signals.begin(), m.signals.end()) &&
        std::adjacent_find(m.signals.begin(), m.signals.end()) == m.signals.end());
  Check(m.satellites.empty() || (m.satellites.front() >= 1 && m.satellites.back() <= 64));
  Check(m.signals.empty() || (m.signals.front() >= 1 && m.signals.back() <= 32));
  auto rank = [&](const rtcm::MSMCell& c) {
    const auto sat = std::find(m.satellites.begin(), m.satellites.end(), c.satellite);
    const auto sig = std::find(m.signals.begin(), m.signals.end(), c.signal);
    Check(sat != m.satellites.end() && sig != m.signals.end());
    return (sat - m.satellites.begin()) * 32 + (sig - m.signals.begin());
  };
  for (std::size_t i = 0; i < m.cells.size(); ++i) {
    const rtcm::MSMCell& c = m.cells[i];
    Check(i == 0 || rank(m.cells[i - 1]) < rank(c));
    Check(c.code == rtcm::SignalCode(m.header.system, c.signal));
    Check(!c.cn0 || (m.header.msm >= 4 && *c.cn0 > 0));
  }
}

bool epochInRange(const rtcm::MSMHeader& h) {
  if (h.system == rtcm::Constellation::kGLONASS) return rtcm::SplitGlonassEpoch(h.epoch).msOfDay < 86400000;
  return h.epoch < 604800000;
}

// What the decoders make of one payload.
struct decodedPayload {
  std::optional<rtcm::StationPosition> position;
  std::optional<rtcm::Descriptors> descriptors;
  std::optional<rtcm::MSMHeader> header;
  std::optional<rtcm::MSM> msm;
  std::optional<rtcm::ObservationTime> time;
};

decodedPayload decodeAll(const std::uint8_t* data, std::size_t size) {
  // An exact block: one byte past the payload is outside it.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
  if (size > 0) std::memcpy(block.get(), data, size);
  const std::span<const std::uint8_t> payload(block.get(), size);
  const int number = size >= 2 ? block[0] << 4 | block[1] >> 4 : -1;
  decodedPayload d{rtcm::DecodeStationPosition(payload), rtcm::DecodeDescriptors(payload),
                   rtcm::DecodeMSMHeader(payload), rtcm::DecodeMSM(payload),
                   rtcm::DecodeObservationTime(number, payload)};
  // The overload that reuses its vectors agrees, and leaves them alone when it fails.
  rtcm::MSM into;
  into.satellites = {99};
  const bool decoded = rtcm::DecodeMSM(payload, into);
  Check(decoded == d.msm.has_value());
  Check(decoded ? sameMSM(into, *d.msm) : into.satellites == std::vector<int>{99} && into.cells.empty());
  // Legacy observations: the same of both overloads, and only satellites the
  // decoder keeps (GPS 1-32, GLONASS 1-24), each with its L1 cell.
  rtcm::MSM legacy;
  legacy.satellites = {99};
  const bool legacyDecoded = rtcm::DecodeLegacyObservations(payload, legacy);
  Check(legacyDecoded == rtcm::DecodeLegacyObservations(payload).has_value());
  if (legacyDecoded) {
    Check(legacy.cells.size() >= legacy.satellites.size() && legacy.cells.size() <= 2 * 31);
    for (int sat : legacy.satellites) Check(sat >= 1 && sat <= 32);
  } else {
    Check(legacy.satellites == std::vector<int>{99});
  }
  const auto ms = rtcm::ObservationTimeOfWeek(number, payload);
  Check(ms.has_value() == d.time.has_value() && (!ms || *ms == d.time->ms));
  return d;
}

// A cut's result is none or the whole payload's.
template <typename T>
void sameOrNone(const std::optional<T>& cut, const std::optional<T>& whole) {
  if (cut) Check(whole && fields(*cut) == fields(*whole));
}

void sameOrNone(const std::optional<rtcm::MSM>& cut, const std::optional<rtcm::MSM>& whole) {
  if (cut) Check(whole && sameMSM(*cut, *whole));
}

void sameOrNone(const std::optional<rtcm::ObservationTime>& cut, const std::optional<rtcm::ObservationTime>& whole) {
  if (cut) Check(whole && cut->ms == whole->ms && cut->dayKnown == whole->dayKnown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const decodedPayload whole = decodeAll(data, size);
  const int number = size >= 2 ? data[0] << 4 | data[1] >> 4 : -1;
  if (whole.position) Check(whole.position->messageNumber == number && (number == 1005 || number == 1006));
  if (whole.descriptors) {
    Check(whole.descriptors->messageNumber == number && (number == 1007 || number == 1008 || number == 1033));
  }
  if (whole.header) {
    const rtcm::MSMHeader& h = *whole.header;
    Check(h.messageNumber == number && rtcm::IsMSM(number) && h.msm >= 1 && h.msm <= 7);
    Check(h.satellites >= 0 && h.satellites <= 64 && h.signals >= 0 && h.signals <= 32);
  }
  if (whole.msm) judgeMSM(*whole.msm, whole.header);
  // An epoch field past the end of its week (GLONASS: its day) holds no time.
  if (whole.header && whole.header->msm >= 4 && epochInRange(*whole.header)) Check(whole.time.has_value());
  Check(!(whole.position && whole.descriptors) && !(whole.position && whole.header) &&
        !(whole.descriptors && whole.header));

  // Every cut of a short payload; of a long one, cuts spread over it and the last few.
  auto tryCut = [&](std::size_t k) {
    const decodedPayload cut = decodeAll(data, k);
    sameOrNone(cut.position, whole.position);
    sameOrNone(cut.descriptors, whole.descriptors);
    sameOrNone(cut.header, whole.header);
    sameOrNone(cut.msm, whole.msm);
    sameOrNone(cut.time, whole.time);
  };
  if (size <= 300) {
    for (std::size_t k = 0; k < size; ++k) tryCut(k);
  } else {
    for (std::size_t i = 0; i < 64; ++i) tryCut(size * i / 64);
    for (std::size_t k = size - 3; k < size; ++k) tryCut(k);
  }
  return 0;
}
