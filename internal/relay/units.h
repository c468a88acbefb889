// The source's bytes cut into units that a destination takes or misses as a
// whole: each whole RTCM 3 frame is a unit, and so is each run of bytes
// outside any frame. A destination that joins, falls behind or comes back
// does so between units, so it is never fed a cut frame, and the bytes of
// every unit go on unchanged, so the stream stays byte-exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "internal/rtcm/parser.h"

namespace relay {

inline constexpr int kOutside = -2;  // a unit of bytes outside any frame

struct Unit {
  std::span<const std::uint8_t> bytes;
  int type = kOutside;  // the RTCM message number of a frame (-1 when too short for one)
};

class Cutter {
 public:
  // Hands out, in order, every unit that `data` completes. Bytes that may
  // still turn out to begin a frame are held back until they do or do not.
  void Feed(std::span<const std::uint8_t> data, const std::function<void(const Unit&)>& out);
  // The end of the stream: what was held back goes as it is.
  void Flush(const std::function<void(const Unit&)>& out);
  // The bytes held back: at most one frame's.
  std::size_t Held() const { return held_.size(); }

 private:
  rtcm::Parser parser_{rtcm::crc24qByTable};
  // Bytes since the last unit handed out; the candidate frame, if any, starts at candidate_.
  std::vector<std::uint8_t> held_;
  std::size_t candidate_ = 0;
};

}  // namespace relay
