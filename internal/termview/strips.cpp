/*
 * Keeps a sliding bit history per type and renders it as text. Mark moves a row's window to the
 * newest second; Strip reads the bits relative to that second.
 */
#include "internal/termview/strips.h"

#include <algorithm>
#include <cctype>

namespace termview {

void ArrivalStrips::Mark(int type, std::int64_t second) {
  auto it = rows_.find(type);
  if (it == rows_.end()) {
    if (rows_.size() >= kMaxTypes) return;
    it = rows_.emplace(type, row{second, 0}).first;
  }
  row& r = it->second;
  if (second < r.second) return;
  const std::int64_t shift = second - r.second;
  // Shifting a 64-bit value by 64 or more is undefined, so a long gap clears the mask instead.
  r.mask = shift >= 64 ? 0 : r.mask << shift;
  r.mask |= 1;
  r.second = second;
}

std::string ArrivalStrips::Strip(int type, std::int64_t now, int width, Glyphs glyphs) const {
  width = std::clamp(width, 0, kSeconds);
  const auto it = rows_.find(type);
  const bool blocks = glyphs == Glyphs::kBlocks;
  std::string s;
  s.reserve(static_cast<std::size_t>(width) * 3);
  for (int i = 0; i < width; ++i) {
    const std::int64_t sec = now - (width - 1 - i);
    bool arrived = false;
    if (it != rows_.end()) {
      // Negative for seconds after the latest mark, which therefore show as gaps.
      const std::int64_t k = it->second.second - sec;
      arrived = k >= 0 && k < 64 && (it->second.mask >> k & 1) != 0;
    }
    if (sec < 0) {
      s += ' ';
    } else if (arrived) {
      s += blocks ? "\u2588" : "#";
    } else {
      s += blocks ? "\u2591" : ".";
    }
  }
  return s;
}

}  // namespace termview
