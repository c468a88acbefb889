/*
 * Copies input into held_ while an RTCM parser runs over the same bytes, and cuts units where the
 * parser completes a frame or is searching again. Units are spans into held_, which is cleared or
 * erased right after the callback, so a receiver must use or copy the bytes before it returns.
 */
#include "internal/relay/units.h"

namespace relay {

void Cutter::Feed(std::span<const std::uint8_t> data, const std::function<void(const Unit&)>& out) {
  for (const std::uint8_t b : data) {
    const bool searching = parser_.State() == rtcm::statePreamble;
    held_.push_back(b);
    const rtcm::FeedResult r = parser_.Feed(b);
    // The byte just pushed took the parser out of its search, so its index is where the candidate
    // starts: with 5 stray bytes held before it, candidate_ becomes 5 and those 5 go out below.
    if (searching && parser_.State() != rtcm::statePreamble) candidate_ = held_.size() - 1;
    if (r.complete) {
      const std::size_t size = parser_.LastFrame().size();
      const std::size_t start = held_.size() - size;
      if (start > 0) out(Unit{std::span(held_).first(start), kOutside});
      out(Unit{std::span(held_).subspan(start), r.messageNumber});
      held_.clear();
      candidate_ = 0;
    }
  }
  // What cannot begin a frame any more goes now; a frame under way waits.
  const std::size_t keep = parser_.State() == rtcm::statePreamble ? held_.size() : candidate_;
  if (keep > 0) {
    out(Unit{std::span(held_).first(keep), kOutside});
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(keep));
    candidate_ = 0;
  }
}

void Cutter::Flush(const std::function<void(const Unit&)>& out) {
  if (!held_.empty()) out(Unit{held_, kOutside});
  held_.clear();
  candidate_ = 0;
  parser_ = rtcm::Parser(rtcm::crc24qByTable);
}

}  // namespace relay
