// Arbitrary bytes never crash the stream analyser or the station decoders,
// the analyser's counts do not depend on how the stream is cut into chunks,
// and its framing finds what the byte-at-a-time reference finds. The input is also handed to each decoder as a payload of every
// message number it knows, so the bit reader meets every length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "internal/rtcm/messages.h"
#include "internal/rtcm/msm.h"
#include "internal/scan/analyzer.h"
#include "internal/testsupport/check.h"
#include "internal/testsupport/scanref.h"

namespace {

// Stations and equipment are compared by number alone, so two summaries that hold different
// entries in equal amounts still match. The per-type RTCM statistics are not compared here; the
// caller checks them against the reference itself.
bool sameCounts(const scan::Summary& a, const scan::Summary& b) {
  return a.bytes == b.bytes && a.framedBytes == b.framedBytes && a.alsPackets == b.alsPackets &&
         a.alsChecksumFailures == b.alsChecksumFailures && a.rtcmFrames == b.rtcmFrames &&
         a.rtcmCRCFailures == b.rtcmCRCFailures && a.nmeaSentences == b.nmeaSentences &&
         a.nmeaChecksumFailures == b.nmeaChecksumFailures && a.stations.size() == b.stations.size() &&
         a.stationChanges == b.stationChanges && a.equipment.size() == b.equipment.size() && a.acks == b.acks &&
         a.naks == b.naks && a.msmMalformed == b.msmMalformed && a.nmeaTypes == b.nmeaTypes &&
         a.alsTypes == b.alsTypes && a.nmeaOtherTypes == b.nmeaOtherTypes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);

  scan::Analyzer whole;
  whole.Feed(in);
  const scan::Summary& s = whole.Result();
  testsupport::Check(s.bytes == size);
  testsupport::Check(s.stations.size() <= scan::kMaxStations && s.equipment.size() <= scan::kMaxStations);
  testsupport::Check(s.nmeaTypes.size() <= scan::kMaxNMEATypes);
  // A frame takes at least 7 bytes (3 of header, 1 of payload, 3 of CRC) and an ALS packet 8
  // besides its payload, so 20 bytes of input allow at most 2 of either.
  testsupport::Check(s.rtcmFrames <= size / 7 && s.alsPackets <= size / 8);
  // This must hold for empty input too: a share computed as 0/0 would be NaN, which fails both
  // comparisons.
  testsupport::Check(s.UnframedShare() >= 0 && s.UnframedShare() <= 1);

  scan::Analyzer pieces;
  // Chunk sizes run 1, 2, ... 13 and then start again at 1. The position moves by the size just
  // fed before the size changes, and the last chunk is clipped: 5 bytes go in as 1, 2, 2.
  for (std::size_t at = 0, step = 1; at < size; at += step, step = step % 13 + 1) {
    pieces.Feed(in.subspan(at, std::min(step, size - at)));
  }
  testsupport::Check(sameCounts(s, pieces.Result()));
  testsupport::Check(whole.SignalResult().Epochs() == pieces.SignalResult().Epochs());

  scan::Analyzer reference = testsupport::ReferenceAnalyzer();
  reference.Feed(in);
  testsupport::Check(sameCounts(s, reference.Result()));
  // The index is the message number, so a frame counted under the wrong type shows here even when
  // the totals agree.
  for (std::size_t n = 0; n < s.rtcmTypes.size(); ++n) {
    const scan::TypeStats &a = s.rtcmTypes[n], &b = reference.Result().rtcmTypes[n];
    testsupport::Check(a.count == b.count && a.first == b.first && a.last == b.last);
  }
  testsupport::Check(whole.SignalResult().Epochs() == reference.SignalResult().Epochs());

  // The payload with its first 12 bits set to each decoded message number.
  std::vector<std::uint8_t> payload(in.begin(), in.end());
  // The two writes below need two bytes, even when the input is shorter.
  if (payload.size() < 2) payload.resize(2);
  for (int number : {1004, 1005, 1006, 1007, 1008, 1012, 1033, 1071, 1074, 1075, 1086, 1087, 1127, 1137}) {
    // The number fills the first byte and the high half of the second: 1005 is 0x3ED, giving 0x3E
    // and 0xD. The low half keeps the input's bits, which belong to the next field.
    payload[0] = static_cast<std::uint8_t>(number >> 4);
    payload[1] = static_cast<std::uint8_t>((number & 0x0F) << 4 | (payload[1] & 0x0F));
    if (auto p = rtcm::DecodeStationPosition(payload)) {
      testsupport::Check(p->messageNumber == number && p->stationId < 4096);
      rtcm::ToWGS84(static_cast<double>(p->x) / 1e4, static_cast<double>(p->y) / 1e4, static_cast<double>(p->z) / 1e4);
    }
    if (auto d = rtcm::DecodeDescriptors(payload)) {
      testsupport::Check(d->messageNumber == number && d->antenna.size() < 256 && d->receiverSerial.size() < 256);
    }
    if (auto h = rtcm::DecodeMSMHeader(payload)) {
      testsupport::Check(h->messageNumber == number && h->satellites <= 64 && h->signals <= 32 &&
                         h->epoch < (1u << 30));
    }
    if (auto m = rtcm::DecodeMSM(payload)) {
      testsupport::Check(m->cells.size() <= 64 && m->satellites.size() <= 64 && m->signals.size() <= 32);
      for (const rtcm::MSMCell& c : m->cells) testsupport::Check(!c.cn0 || (*c.cn0 > 0 && *c.cn0 < 64));
    }
    // A 30-bit epoch can reach 1073741823, past the 604800000 ms of a week, so such a value must
    // not come back as a time.
    if (auto t = rtcm::ObservationTimeOfWeek(number, payload)) {
      testsupport::Check(*t >= 0 && *t < 7LL * 86400000);
    }
  }
  return 0;
}
