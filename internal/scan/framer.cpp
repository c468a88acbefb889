#include "internal/scan/framer.h"

#include <algorithm>
#include <cstring>

#include "internal/als/wire.h"
#include "internal/rtcm/crc24q_slices.h"

namespace scan {

void RecentSpans::Add(std::uint64_t start, std::uint64_t end) {
  start_[next_] = start;
  end_[next_] = end;
  next_ = (next_ + 1) % kSize;
  used_ = std::min(used_ + 1, kSize);
}

bool RecentSpans::Contains(std::uint64_t at) const {
  // Newest first: a failure usually began in one of the last few items.
  for (std::size_t i = 0; i < used_; ++i) {
    const std::size_t k = (next_ + kSize - 1 - i) % kSize;
    if (end_[k] <= at) return false;  // older items end earlier still
    if (start_[k] <= at) return true;
  }
  return false;
}

namespace {

std::size_t find(const std::uint8_t* data, std::size_t from, std::size_t to, std::uint8_t b) {
  if (from >= to) return to;
  // Frames back to back: the next preamble is the very next byte.
  if (data[from] == b) return from;
  const void* p = std::memchr(data + from, b, to - from);
  return p == nullptr ? to : static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - data);
}

}  // namespace

// The three readers see every byte in stream order, as if each were fed
// them all: a byte that none of them can act on is skipped by all three, and
// where one acts, the bytes before it are settled first. Only the RTCM
// candidate is read ahead, which is safe since nothing else changes it.
void Framer::Feed(std::span<const std::uint8_t> chunk, FrameEvents& to) {
  const Chunk c{chunk.data(), chunk.size(), bytes_};
  rtcmEnd_ = kNone;
  nextDollar_ = kNone;
  nextSync_ = kNone;
  if (inRTCM_) begin_ = -static_cast<std::ptrdiff_t>(held_);
  std::size_t i = 0;
  while (i < c.size) {
    const std::size_t r = rtcmNext(c, i);
    const std::size_t m = nmeaNext(c, i);
    const std::size_t stop = std::min(r, m);
    alsRun(c, i, stop, to);
    if (stop >= c.size) break;
    alsByte(c.data[stop], to);
    if (r == stop) rtcmEnd(c, stop, to);
    if (m == stop) nmeaByte(c, stop, to);
    i = stop + 1;
  }
  bytes_ += c.size;
}

// The index in the chunk of the byte that ends the RTCM candidate under way,
// or the chunk's size when it does not end in it (its bytes then held).
std::size_t Framer::rtcmNext(const Chunk& c, std::size_t from) {
  if (rtcmEnd_ != kNone) return rtcmEnd_;
  const auto size = static_cast<std::ptrdiff_t>(c.size);
  std::size_t i = from;
  for (;;) {
    if (!inRTCM_) {
      i = find(c.data, i, c.size, rtcm::rtcmPreamble);
      if (i == c.size) return rtcmEnd_ = c.size;
      inRTCM_ = true;
      rtcmStart_ = c.base + i;
      begin_ = static_cast<std::ptrdiff_t>(i);
      held_ = 0;
      rtcmSize_ = 0;
    }
    if (rtcmSize_ > 0 || begin_ + 2 >= size) break;
    auto at = [&](std::size_t k) { return k < held_ ? carry_[k] : c.data[begin_ + static_cast<std::ptrdiff_t>(k)]; };
    const std::size_t length = static_cast<std::size_t>(at(1) & 0x03) << 8 | at(2);
    if (length > 0) {
      rtcmSize_ = length + 6;
      break;
    }
    // A zero length: hunting resumes after it, as the parser's does.
    inRTCM_ = false;
    i = static_cast<std::size_t>(begin_ + 3);
  }
  if (rtcmSize_ > 0 && begin_ + static_cast<std::ptrdiff_t>(rtcmSize_) - 1 < size) {
    return rtcmEnd_ = static_cast<std::size_t>(begin_ + static_cast<std::ptrdiff_t>(rtcmSize_) - 1);
  }
  // The chunk ends inside the candidate: keep what it holds of it.
  const auto from_ = static_cast<std::size_t>(begin_ + static_cast<std::ptrdiff_t>(held_));
  std::memcpy(carry_.data() + held_, c.data + from_, c.size - from_);
  held_ += c.size - from_;
  return rtcmEnd_ = c.size;
}

void Framer::rtcmEnd(const Chunk& c, std::size_t at, FrameEvents& to) {
  std::span<const std::uint8_t> frame;
  if (held_ == 0) {
    frame = {c.data + begin_, rtcmSize_};
  } else {
    std::memcpy(carry_.data() + held_, c.data, at + 1);
    frame = {carry_.data(), rtcmSize_};
  }
  inRTCM_ = false;
  held_ = 0;
  rtcmEnd_ = kNone;
  const std::size_t n = frame.size();
  const std::uint32_t sent = std::uint32_t{frame[n - 3]} << 16 | std::uint32_t{frame[n - 2]} << 8 | frame[n - 1];
  const std::uint64_t start = rtcmStart_, end = rtcmStart_ + n;
  if (rtcm::crc24qFast(frame.first(n - 3)) != sent) {
    rtcmFailure(start, to);
    return;
  }
  rtcmSpans_.Add(start, end);
  // An F1 D9 inside a frame whose CRC holds is its data: give up such ALS
  // candidates now rather than when their random length runs out.
  als_.DropFrom(start);
  to.Covered(start, end);
  to.RTCMFrame(frame, start);
}

void Framer::rtcmFailure(std::uint64_t start, FrameEvents& to) {
  if (alsSpans_.Contains(start) || nmeaSpans_.Contains(start)) return;
  // Inside an ALS candidate still under way: decided when it ends.
  if (als_.OldestCandidateOffset() <= start) {
    if (pendingRTCMFailures_++ == 0) pendingSince_ = start;
    return;
  }
  to.RTCMFailures(start, 1);
}

// The index of the next byte the NMEA reader must see: the next "$" while it
// hunts, else this one.
std::size_t Framer::nmeaNext(const Chunk& c, std::size_t from) {
  if (!nmea_.Hunting()) return from;
  if (nextDollar_ == kNone || nextDollar_ < from) nextDollar_ = find(c.data, from, c.size, '$');
  return nextDollar_;
}

void Framer::nmeaByte(const Chunk& c, std::size_t at, FrameEvents& to) {
  const nmea::Reader::Result r = nmea_.Feed(c.data[at], c.base + at);
  if (r == nmea::Reader::Result::kNone) return;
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
  nmeaSpans_.Add(start, start + s.size());
  to.NMEASentence(s, nmea_.Address(), start);
}

// Bytes [from, end) of the chunk, in which neither of the others acts.
void Framer::alsRun(const Chunk& c, std::size_t from, std::size_t end, FrameEvents& to) {
  std::size_t i = from;
  while (i < end) {
    std::size_t k = 0;
    if (als_.Idle()) {
      // Hunting with nothing under way: only an F1 can change that. Its
      // place is searched for to the chunk's end, once.
      if (nextSync_ == kNone || nextSync_ < i) nextSync_ = find(c.data, i, c.size, als::kSync1);
      k = std::min(nextSync_, end) - i;
      als_.Skip(k);
    } else {
      // Inside payloads: runs that only add to the sums go at once.
      k = als_.TakeQuiet(c.data + i, end - i);
    }
    if (k == 0) {
      alsByte(c.data[i++], to);
      continue;
    }
    // Such a run tells nothing, and where the oldest candidate began stays
    // put during it: pending failures are decided after it as they would be
    // on its first byte.
    i += k;
    settlePending(to);
  }
}

void Framer::alsByte(std::uint8_t b, FrameEvents& to) {
  if (const als::Packet* p = als_.Feed(b)) {
    const std::uint64_t end = p->offset + p->payload.size() + als::kOverhead;
    to.Covered(p->offset, end);
    alsSpans_.Add(p->offset, end);
    // RTCM candidates that began inside this packet were its data.
    if (p->offset <= pendingSince_) pendingRTCMFailures_ = 0;
    to.ALSPacket(*p);
  } else if (als_.ChecksumFailures() != alsFailuresSeen_) [[unlikely]] {
    alsFailure(to);
  }
  settlePending(to);
}

void Framer::settlePending(FrameEvents& to) {
  if (pendingRTCMFailures_ > 0 && als_.OldestCandidateOffset() > pendingSince_) [[unlikely]] {
    const std::uint64_t n = pendingRTCMFailures_;
    pendingRTCMFailures_ = 0;
    to.RTCMFailures(pendingSince_, n);
  }
}

void Framer::alsFailure(FrameEvents& to) {
  alsFailuresSeen_ = als_.ChecksumFailures();
  const std::uint64_t start = als_.LastFailureOffset();
  if (!rtcmSpans_.Contains(start) && !nmeaSpans_.Contains(start)) to.ALSFailure();
}

}  // namespace scan
