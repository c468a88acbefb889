// Cuts a byte stream into the frames a receiver sends (ALS packets, RTCM 3
// frames, NMEA sentences) and keeps the account of the bytes outside them,
// for `baud`, which needs that much and none of the analysis. It runs the
// protocols' own readers, as the analyser of `scan` and `monitor` does, so
// it finds the same frames under the same rules and limits, and its
// Coverage gives the same share outside any frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "internal/als/reader.h"
#include "internal/nmea/reader.h"
#include "internal/rtcm/parser.h"
#include "internal/scan/coverage.h"

namespace scan {

enum class FrameKind { kALS, kRTCM, kNMEA };

// One valid frame as it completes.
struct Frame {
  FrameKind kind = FrameKind::kALS;
  std::uint64_t offset = 0;  // of its first byte
  std::size_t size = 0;      // sync to checksum; a sentence's line end is not counted here
  // ALS: group << 8 | sub; RTCM: the message number (-1 when too short to
  // hold one); NMEA: -1, the sentence is in `text`.
  int type = -1;
  std::string_view text;  // an NMEA sentence, "$" to the checksum digits
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void OnFrame(const Frame& f) = 0;
};

class FrameSplitter {
 public:
  // sink, when given, hears of each frame in the order they complete.
  void Feed(std::span<const std::uint8_t> data, FrameSink* sink = nullptr);

  std::uint64_t Bytes() const { return bytes_; }
  std::uint64_t Frames() const { return frames_; }
  // Candidates that failed their checksum or CRC, leaving out those that
  // ended inside a valid frame: those were that frame's data, not damage.
  std::uint64_t BadFrames() const;
  const Coverage& Cover() const { return cover_; }
  std::uint64_t Outside() const { return OutsideBytes(cover_.Covered(), bytes_); }
  // Outside bytes after the first frame began and before the last one
  // ended: what a stream of whole frames, cut anywhere, never has.
  std::uint64_t OutsideBetweenFrames() const;
  // True when every byte after the last frame belongs to an RTCM frame or a
  // sentence still under way (or there is none): the end of listening cut
  // the next frame short.
  bool TailIsUnfinishedFrame() const;

 private:
  void onFailure(std::uint64_t lastByte);

  als::PacketReader als_;
  rtcm::Parser rtcm_{rtcm::crc24qByTable};  // a recording is mostly frames to check
  nmea::Reader nmea_;
  Coverage cover_;
  std::uint64_t bytes_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t rtcmStart_ = 0;
  std::uint64_t alsFailures_ = 0;
  // The last bytes of failed candidates not yet judged (a frame that
  // completes later may still cover them), and those judged as damage.
  static constexpr std::size_t kUnjudged = 64;
  std::uint64_t unjudged_[kUnjudged] = {};
  std::size_t unjudgedCount_ = 0;
  std::uint64_t bad_ = 0;
};

}  // namespace scan
