// Which bytes of a receiver's stream lie inside a valid frame: an ALS packet
// (sync to checksum), an RTCM 3 frame (preamble to CRC) or an NMEA sentence
// ("$" to its line end). This is the one meaning of "outside any frame" that
// scan, monitor and baud report, so the same bytes give the same share in all
// three. A frame may lie inside another's payload; each byte counts once.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "internal/als/wire.h"

namespace scan {

// The longest frame any reader accepts: an ALS packet at its largest.
inline constexpr std::uint64_t kLongestFrame = als::kMaxPacket;

class Coverage {
 public:
  // Marks the bytes [start, end) as inside a valid frame. Frames are added on
  // their last byte, so ends come in stream order; a start may reach back as
  // far as the longest frame.
  void Add(std::uint64_t start, std::uint64_t end);

  // Bytes inside at least one frame.
  std::uint64_t Covered() const { return covered_; }
  // True when byte `at` is inside a frame added so far; reliable for bytes
  // up to kLongestFrame before the newest end, which is as far as a frame
  // that completes later can reach back.
  bool Contains(std::uint64_t at) const;

  bool Any() const { return any_; }
  // The first byte of the earliest frame and the end of the latest.
  std::uint64_t FirstStart() const { return first_; }
  std::uint64_t LastEnd() const { return last_; }

 private:
  // Disjoint, in stream order; only those a later frame can still reach.
  std::deque<std::pair<std::uint64_t, std::uint64_t>> spans_;
  std::uint64_t covered_ = 0;
  std::uint64_t first_ = 0, last_ = 0;
  bool any_ = false;
};

// Bytes outside any frame out of `bytes`, and their share (0 for no bytes).
std::uint64_t OutsideBytes(std::uint64_t covered, std::uint64_t bytes);
double OutsideShare(std::uint64_t outside, std::uint64_t bytes);

}  // namespace scan
