/*
 * Turns the relay's endpoint accounts into the lines of its terminal screen. Event stores state
 * changes under their time since the start; Screen builds the rows, then adds types, latency, the
 * rover and those events where there are any. Between calls the view keeps a byte count, time and
 * rate per row, matched by position, so callers must pass the endpoints in the same order each
 * time.
 */
#include "cmd/orvtool/relay_view.h"

#include <algorithm>

#include "internal/text/format.h"

namespace orvtool {

namespace {

constexpr std::size_t kMaxNameWidth = 40;

double seconds(LiveClock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// The unit changes at 10,000 of the smaller one: 9,999 gives "9999 B", 10,000 gives "10.0 kB".
std::string ByteCount(double bytes) {
  if (bytes < 10'000) return text::Sprintf("%.0f B", bytes);
  if (bytes < 10'000'000) return text::Sprintf("%.1f kB", bytes / 1000);
  return text::Sprintf("%.1f MB", bytes / 1'000'000);
}

void RelayView::Event(const std::string& line, Time now) {
  events_.push_back(text::Sprintf("%6.0fs  ", seconds(now - start_)) + line);
  if (events_.size() > kEventsShown) events_.pop_front();
}

std::vector<std::string> RelayView::Screen(const std::vector<relay::EndpointStats>& stats, const RelayWatch& watch,
                                           Time now) {
  // A new row counts from zero bytes at the start, so its first rate is the average since then.
  samples_.resize(stats.size(), sample{0, start_, 0});
  std::size_t width = 0;
  for (const relay::EndpointStats& s : stats) width = std::max(width, std::min(s.name.size(), kMaxNameWidth));
  std::vector<std::string> lines;
  lines.push_back(text::Sprintf("relay  up %.0f s  (Ctrl+C ends)", seconds(now - start_)));
  for (std::size_t i = 0; i < stats.size(); ++i) {
    const relay::EndpointStats& s = stats[i];
    sample& p = samples_[i];
    // Under a second the old rate and its base stay, so quick redraws don't divide by a tiny
    // interval.
    if (now - p.at >= std::chrono::seconds(1)) {
      // The min keeps the unsigned difference from wrapping if a count falls; the rate is then 0.
      p.rate = static_cast<double>(s.bytes - std::min(p.bytes, s.bytes)) / seconds(now - p.at);
      p.bytes = s.bytes;
      p.at = now;
    }
    // A longer name keeps 39 characters plus "~", which fits the 40 allowed.
    std::string name = s.name.size() > kMaxNameWidth ? s.name.substr(0, kMaxNameWidth - 1) + "~" : s.name;
    std::string l = text::Sprintf("%-4s %-*s %10s %7llu frames %10s/s", s.source ? "from" : "to",
                                  static_cast<int>(width), name.c_str(),
                                  ByteCount(static_cast<double>(s.bytes)).c_str(),
                                  static_cast<unsigned long long>(s.frames), ByteCount(p.rate).c_str());
    if (!s.source) l += "  missed " + ByteCount(static_cast<double>(s.missed));
    if (s.clientsSeen > 0 || s.clients > 0) {
      l += text::Sprintf("  %llu slow dropped", static_cast<unsigned long long>(s.slowDropped));
    }
    if (s.ggaSent > 0) l += text::Sprintf("  GGA sent %llu", static_cast<unsigned long long>(s.ggaSent));
    l += "  " + (s.state.empty() ? std::string("idle") : s.state);
    lines.push_back(l);
  }
  if (!stats.empty() && !stats.front().types.empty()) lines.push_back("types  " + stats.front().types);
  if (const scan::Latency lat = watch.Latency(); lat.Epochs() > 0) lines.push_back(LatencyLine(lat));
  if (std::string rover = watch.RoverLine(now); !rover.empty()) lines.push_back(rover);
  if (!events_.empty()) {
    lines.push_back("");
    lines.insert(lines.end(), events_.begin(), events_.end());
  }
  return lines;
}

}  // namespace orvtool
