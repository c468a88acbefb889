// How the analyser's bytes become whole frames: ALS packets, RTCM 3 frames and
// NMEA sentences, found under the rules of the protocols' own readers and
// told in stream order, with the failures that count as damage. The Framer
// searches for the sync bytes instead of stepping every byte through three
// machines: the RTCM rule is one candidate at a time (hunt D3, take the
// length, check the CRC, hunt on after it), so it jumps from frame to frame;
// ALS candidates open only at an F1 D9 (hunter.h), NMEA ones at a "$". Only
// what lies inside a candidate is read byte by byte, and a frame is checked
// where it lies in the caller's chunk, copied only when a chunk ends inside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "internal/als/reader.h"
#include "internal/nmea/reader.h"
#include "internal/rtcm/parser.h"

namespace scan {

// What the framing tells the analysis, in the order of the bytes that end
// each item (on one byte: ALS, then RTCM, then NMEA). Covered comes before
// the item whose bytes it marks.
class FrameEvents {
 public:
  virtual ~FrameEvents() = default;
  virtual void Covered(std::uint64_t start, std::uint64_t end) = 0;
  virtual void ALSPacket(const als::Packet& p) = 0;
  // A failed checksum that is damage, not another item's data.
  virtual void ALSFailure() = 0;
  // frame: preamble to CRC, valid during the call; offset: where its D3 was.
  virtual void RTCMFrame(std::span<const std::uint8_t> frame, std::uint64_t offset) = 0;
  // `count` failures that began at `start` (several when an ALS candidate
  // that held them ended without a packet).
  virtual void RTCMFailures(std::uint64_t start, std::uint64_t count) = 0;
  virtual void NMEASentence(std::string_view sentence, std::string_view address, std::uint64_t offset) = 0;
  virtual void NMEAFailure() = 0;
};

// A way of cutting a stream into frames; the analyser's is the Framer, the
// tests hold the byte-at-a-time reading it must agree with.
class Framing {
 public:
  virtual ~Framing() = default;
  virtual void Feed(std::span<const std::uint8_t> chunk, FrameEvents& to) = 0;
};

// Valid items of one protocol lately seen, to tell a failed candidate of
// another protocol that began inside one of them: such a failure is part of
// that item's data, not damage.
class RecentSpans {
 public:
  void Add(std::uint64_t start, std::uint64_t end);
  bool Contains(std::uint64_t at) const;

 private:
  static constexpr std::size_t kSize = 1024;
  std::array<std::uint64_t, kSize> start_{}, end_{};
  std::size_t next_ = 0, used_ = 0;
};

class Framer final : public Framing {
 public:
  void Feed(std::span<const std::uint8_t> chunk, FrameEvents& to) override;

 private:
  static constexpr std::size_t kMaxFrame = 3 + rtcm::maxPayload + 3;
  static constexpr std::size_t kNone = ~std::size_t{0};

  struct Chunk {
    const std::uint8_t* data;
    std::size_t size;
    std::uint64_t base;  // stream offset of data[0]
  };

  std::size_t rtcmNext(const Chunk& c, std::size_t from);
  void rtcmEnd(const Chunk& c, std::size_t at, FrameEvents& to);
  std::size_t nmeaNext(const Chunk& c, std::size_t from);
  void nmeaByte(const Chunk& c, std::size_t at, FrameEvents& to);
  void alsRun(const Chunk& c, std::size_t from, std::size_t to, FrameEvents& events);
  void alsByte(std::uint8_t b, FrameEvents& to);
  void alsFailure(FrameEvents& to);
  void settlePending(FrameEvents& to);
  void rtcmFailure(std::uint64_t start, FrameEvents& to);

  als::PacketReader als_;
  std::uint64_t alsFailuresSeen_ = 0;
  // RTCM failures that began inside an ALS candidate under way, decided when
  // no candidate holds them any more: a packet that holds them all makes them
  // its data, else they count.
  std::uint64_t pendingRTCMFailures_ = 0;
  std::uint64_t pendingSince_ = 0;  // where the first of them began

  // The RTCM candidate: hunting (held_ 0), or begun at rtcmStart_ and, where
  // the chunk it began in ended inside it, its first held_ bytes in carry_.
  // rtcmEnd_ is the index in the current chunk of the byte that ends it,
  // once known.
  std::uint64_t rtcmStart_ = 0;
  std::size_t rtcmSize_ = 0;  // of the whole candidate; 0 while its length is unread
  std::size_t held_ = 0;
  std::size_t rtcmEnd_ = kNone;
  // Index of its D3 in the current chunk: -held_ when it began in an
  // earlier one, so that byte k of it is at begin_ + k for k >= held_.
  std::ptrdiff_t begin_ = 0;
  bool inRTCM_ = false;
  std::array<std::uint8_t, kMaxFrame> carry_{};

  nmea::Reader nmea_;
  std::size_t nextDollar_ = kNone;  // index of the next "$" in the current chunk, once searched
  std::size_t nextSync_ = kNone;    // and of the next F1

  RecentSpans alsSpans_, rtcmSpans_, nmeaSpans_;
  std::uint64_t bytes_ = 0;
};

}  // namespace scan
