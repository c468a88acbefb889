#include "internal/scan/coverage.h"

#include <algorithm>
#include <iterator>

namespace scan {
namespace {

// Spans this far behind the newest end are dropped, so memory stays bounded
// however long the stream: twice the longest frame, so what Contains is
// asked about is still held.
constexpr std::uint64_t kReach = 2 * kLongestFrame;

}  // namespace

void Coverage::Add(std::uint64_t start, std::uint64_t end) {
  if (end <= start) return;
  first_ = any_ ? std::min(first_, start) : start;
  last_ = any_ ? std::max(last_, end) : end;
  any_ = true;

  // The common case, a frame right after or inside the last span, grows it
  // in place: erasing and re-adding it would take and give back the
  // deque's blocks as it goes.
  if (!spans_.empty() && spans_.back().first <= start && start <= spans_.back().second) {
    auto& last = spans_.back();
    if (end > last.second) {
      covered_ += end - last.second;
      last.second = end;
    }
    while (!spans_.empty() && spans_.front().second + kReach < last_) spans_.pop_front();
    return;
  }

  // Spans wholly after the new one: rare, as ends come in order.
  auto after = spans_.end();
  while (after != spans_.begin() && std::prev(after)->first > end) --after;
  // Spans that overlap or touch it merge into one.
  auto from = after;
  std::uint64_t s = start, e = end;
  while (from != spans_.begin() && std::prev(from)->second >= start) {
    --from;
    s = std::min(s, from->first);
    e = std::max(e, from->second);
    covered_ -= from->second - from->first;
  }
  covered_ += e - s;
  if (from == after && after == spans_.end()) {
    spans_.emplace_back(s, e);
  } else {
    from = spans_.erase(from, after);
    spans_.emplace(from, s, e);
  }
  while (!spans_.empty() && spans_.front().second + kReach < last_) spans_.pop_front();
}

bool Coverage::Contains(std::uint64_t at) const {
  for (auto it = spans_.rbegin(); it != spans_.rend(); ++it) {
    if (it->second <= at) return false;
    if (it->first <= at) return true;
  }
  return false;
}

std::uint64_t OutsideBytes(std::uint64_t covered, std::uint64_t bytes) { return bytes - std::min(covered, bytes); }

double OutsideShare(std::uint64_t outside, std::uint64_t bytes) {
  return bytes == 0 ? 0.0 : static_cast<double>(std::min(outside, bytes)) / static_cast<double>(bytes);
}

}  // namespace scan
