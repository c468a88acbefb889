/*
 * Feeds each byte to the ALS, RTCM and NMEA readers in turn and reports frames and failures as
 * events. Valid frames of each protocol are remembered as spans, and a failure that starts inside
 * another protocol's span is taken as that frame's data and not reported. An RTCM failure inside
 * an unfinished ALS candidate is held back until that candidate is settled.
 */
#include "internal/testsupport/scanref.h"

#include "internal/als/wire.h"

namespace testsupport {

void ByteFraming::Feed(std::span<const std::uint8_t> chunk, scan::FrameEvents& to) {
  for (std::uint8_t b : chunk) {
    if (const als::Packet* p = als_.Feed(b)) {
      onALS(*p, to);
    } else if (als_.ChecksumFailures() != alsFailuresSeen_) {
      onALSFailure(to);
    }
    // The oldest ALS candidate now starts after the first held failure, so no packet can claim it
    // any more and the held count is reported.
    if (pendingRTCMFailures_ > 0 && als_.OldestCandidateOffset() > pendingSince_) {
      to.RTCMFailures(pendingSince_, pendingRTCMFailures_);
      pendingRTCMFailures_ = 0;
    }

    // Taken before the byte is fed: the step from preamble to header marks a frame's start, and
    // leaving the last CRC state without a complete frame is a failure.
    const rtcm::parserState before = rtcm_.State();
    const rtcm::FeedResult r = rtcm_.Feed(b);
    if (r.complete) {
      onRTCM(at_, to);
    } else if (before == rtcm::statePreamble && rtcm_.State() == rtcm::stateHeader1) {
      rtcmStart_ = at_;
    } else if (before == rtcm::stateCRC3) {
      onRTCMFailure(rtcmStart_, to);
    }

    if (nmea::Reader::Result n = nmea_.Feed(b, at_); n != nmea::Reader::Result::kNone) onNMEA(n, to);
    ++at_;
  }
}

void ByteFraming::onALS(const als::Packet& p, scan::FrameEvents& to) {
  const std::uint64_t end = p.offset + p.payload.size() + als::kOverhead;
  to.Covered(p.offset, end);
  alsSpans_.Add(p.offset, end);
  // RTCM candidates that began inside this packet were its data.
  if (p.offset <= pendingSince_) pendingRTCMFailures_ = 0;
  to.ALSPacket(p);
}

void ByteFraming::onALSFailure(scan::FrameEvents& to) {
  // Without this update the counts would still differ at the next byte and the same failure would
  // be handled again.
  alsFailuresSeen_ = als_.ChecksumFailures();
  const std::uint64_t start = als_.LastFailureOffset();
  if (!rtcmSpans_.Contains(start) && !nmeaSpans_.Contains(start)) to.ALSFailure();
}

void ByteFraming::onRTCM(std::uint64_t at, scan::FrameEvents& to) {
  const std::span<const std::uint8_t> frame = rtcm_.LastFrame();
  // The frame's last byte is at `at`: with at 107 and 8 bytes, the frame covers 100..108, end
  // excluded.
  const std::uint64_t offset = at + 1 - frame.size();
  to.Covered(offset, at + 1);
  rtcmSpans_.Add(offset, at + 1);
  // An F1 D9 inside a frame whose CRC holds is its data.
  als_.DropFrom(offset);
  to.RTCMFrame(frame, offset);
}

void ByteFraming::onRTCMFailure(std::uint64_t start, scan::FrameEvents& to) {
  if (alsSpans_.Contains(start) || nmeaSpans_.Contains(start)) return;
  // Inside an ALS candidate still under way: decided when it ends.
  if (als_.OldestCandidateOffset() <= start) {
    // Only the first start is kept: failures at 50 and 70 become one report of 2 at 50.
    if (pendingRTCMFailures_++ == 0) pendingSince_ = start;
    return;
  }
  to.RTCMFailures(start, 1);
}

void ByteFraming::onNMEA(nmea::Reader::Result r, scan::FrameEvents& to) {
  const std::uint64_t start = nmea_.SentenceOffset();
  if (r == nmea::Reader::Result::kLineEnd) {
    to.Covered(start, nmea_.SentenceEnd());
    return;
  }
  if (r == nmea::Reader::Result::kChecksumFailure) {
    if (!alsSpans_.Contains(start) && !rtcmSpans_.Contains(start)) to.NMEAFailure();
    return;
  }
  const std::string_view s = nmea_.Sentence();
  to.Covered(start, start + s.size());
  // Only a valid sentence adds a span; the line-end result above extends the covered range alone.
  nmeaSpans_.Add(start, start + s.size());
  to.NMEASentence(s, nmea_.Address(), start);
}

}  // namespace testsupport
