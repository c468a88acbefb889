/*
 * Gives each byte to the ALS, RTCM and NMEA readers in turn, whose state carries over between
 * calls, so the input may be cut anywhere. A completed frame is added to the coverage, counted and
 * passed to the sink. A failed candidate waits until no later frame can cover it, and counts as
 * bad only if none did.
 */
#include "internal/scan/framesplit.h"

#include <algorithm>

#include "internal/als/wire.h"

namespace scan {

void FrameSplitter::Feed(std::span<const std::uint8_t> data, FrameSink* sink) {
  std::uint64_t at = bytes_;
  auto found = [&](const Frame& f) {
    // Failures a frame might still cover are judged before the coverage
    // moves on past them.
    std::size_t judged = 0;
    // Failures are stored in stream order, so the first one still too recent ends the search.
    while (judged < unjudgedCount_ && unjudged_[judged] + kLongestFrame <= at) {
      if (!cover_.Contains(unjudged_[judged])) ++bad_;
      ++judged;
    }
    std::copy(unjudged_ + judged, unjudged_ + unjudgedCount_, unjudged_);
    unjudgedCount_ -= judged;
    cover_.Add(f.offset, f.offset + f.size);
    ++frames_;
    if (sink) sink->OnFrame(f);
  };
  for (std::uint8_t b : data) {
    if (const als::Packet* p = als_.Feed(b)) {
      found({FrameKind::kALS, p->offset, p->payload.size() + als::kOverhead, p->group << 8 | p->sub, {}});
    } else if (als_.ChecksumFailures() != alsFailures_) [[unlikely]] {
      // A failure shows as a rise in the reader's count; keeping the new count notes each rise
      // once.
      alsFailures_ = als_.ChecksumFailures();
      onFailure(at);
    }

    // The state before the byte tells a failed CRC from a byte that merely passed.
    const rtcm::parserState before = rtcm_.State();
    const rtcm::FeedResult r = rtcm_.Feed(b);
    if (before != rtcm::statePayload) [[unlikely]] {
      if (r.complete) {
        const std::span<const std::uint8_t> frame = rtcm_.LastFrame();
        // With the last byte at 34 and 25 bytes of frame, the offset is 34 + 1 - 25 = 10.
        found({FrameKind::kRTCM, at + 1 - frame.size(), frame.size(), r.messageNumber, {}});
      } else if (before == rtcm::statePreamble && rtcm_.State() == rtcm::stateHeader1) {
        rtcmStart_ = at;
      } else if (before == rtcm::stateCRC3) {
        onFailure(at);
      }
    }

    switch (nmea_.Feed(b, at)) {
      case nmea::Reader::Result::kNone:
        break;
      case nmea::Reader::Result::kSentence: {
        const std::string_view s = nmea_.Sentence();
        found({FrameKind::kNMEA, nmea_.SentenceOffset(), s.size(), -1, s});
        break;
      }
      case nmea::Reader::Result::kLineEnd:
        // Widens the sentence's coverage over its line end without reporting a second frame.
        cover_.Add(nmea_.SentenceOffset(), nmea_.SentenceEnd());
        break;
      case nmea::Reader::Result::kChecksumFailure:
        onFailure(at);
        break;
    }
    ++at;
  }
  bytes_ = at;
}

void FrameSplitter::onFailure(std::uint64_t lastByte) {
  if (unjudgedCount_ == kUnjudged) {
    // Too many at once to wait for: the oldest is judged by what is known.
    if (!cover_.Contains(unjudged_[0])) ++bad_;
    std::copy(unjudged_ + 1, unjudged_ + kUnjudged, unjudged_);
    --unjudgedCount_;
  }
  unjudged_[unjudgedCount_++] = lastByte;
}

std::uint64_t FrameSplitter::BadFrames() const {
  std::uint64_t bad = bad_;
  // Waiting failures are judged provisionally, so the result can fall when a later frame covers
  // one.
  for (std::size_t i = 0; i < unjudgedCount_; ++i) bad += cover_.Contains(unjudged_[i]) ? 0 : 1;
  return bad;
}

std::uint64_t FrameSplitter::OutsideBetweenFrames() const {
  if (!cover_.Any()) return 0;
  const std::uint64_t before = cover_.FirstStart(), after = bytes_ - cover_.LastEnd();
  return Outside() - before - after;
}

bool FrameSplitter::TailIsUnfinishedFrame() const {
  const std::uint64_t end = cover_.LastEnd();
  if (end == bytes_) return true;
  // A candidate begun later than the last frame's end has stray bytes before it.
  if (rtcm_.State() != rtcm::statePreamble && rtcmStart_ == end) return true;
  return nmea_.InSentence() && nmea_.SentenceOffset() == end;
}

}  // namespace scan
