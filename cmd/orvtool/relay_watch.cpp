/*
 * Turns the relay's two byte streams into figures kept behind one mutex. Feed notes when a chunk
 * arrived and runs the analyzer, which reports epochs back through OnEpoch during that same call;
 * the chunk then goes to the expectation stream if there are rules. RoverBytes keeps the latest
 * GGA that parsed, and RoverGGA, RoverLine and RoverJSON answer from that copy. Judge closes the
 * observation, and the caller hands its verdicts back in through Page.
 */
#include "cmd/orvtool/relay_watch.h"

#include <algorithm>

#include "internal/report/htmlpage.h"
#include "internal/text/format.h"

namespace orvtool {

// The members are initialised in the header's order, so timeline_ exists before tee_ takes its
// pointer and before analyzer_ chooses its listener. Without a page the analyzer reports straight
// to this object.
RelayWatch::RelayWatch(Time start, std::vector<expect::ExpectRule> rules, bool page)
    : start_(start),
      timeline_(page ? std::make_unique<report::Timeline>(report::Timeline::ForWallClock()) : nullptr),
      tee_(this, timeline_.get()),
      analyzer_(timeline_ ? static_cast<scan::Listener*>(&tee_) : this) {
  if (!rules.empty()) {
    expect_ = std::make_unique<expect::ExpectStream>(std::move(rules));
    expect_->Begin(start);
  }
}

void RelayWatch::Feed(std::span<const std::uint8_t> chunk, Time now, scan::Latency::WallTime wall) {
  std::lock_guard<std::mutex> lock(mu_);
  // Set before the analyzer runs, because OnEpoch reads it while this chunk is being parsed.
  wall_ = wall;
  if (timeline_) {
    // Page time is milliseconds since start_; a `now` before the start is clamped to 0 and not
    // negative.
    timeline_->SetNow(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(now, start_) - start_).count());
  }
  analyzer_.Feed(chunk);
  if (expect_) expect_->Feed(chunk, now, wall);
}

// An epoch is told of before its first message's frame: the read that holds
// that frame is when the epoch arrived.
void RelayWatch::OnEpoch(const scan::Epoch& e) {
  // Runs inside Feed with mu_ already held. The mutex is not recursive, so locking here would
  // deadlock.
  if (wall_) latency_.Add(*wall_, e.gpsMs);
}

scan::Latency RelayWatch::Latency() const {
  std::lock_guard<std::mutex> lock(mu_);
  return latency_;
}

// One call may complete several sentences or none; the reader keeps a partial sentence for the
// next call. If the fix changes more than once, the last change is returned.
std::optional<nmea::Fix> RelayWatch::RoverBytes(std::span<const std::uint8_t> bytes, Time now) {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<nmea::Fix> changed;
  for (const std::uint8_t b : bytes) {
    if (rover_.Feed(b, roverOffset_++) != nmea::Reader::Result::kSentence) continue;
    const std::optional<nmea::GGA> g = nmea::ParseGGA(rover_.Sentence());
    if (!g) continue;
    if (!gga_ || gga_->fix != g->fix) changed = g->fix;
    gga_ = g;
    ggaText_ = std::string(rover_.Sentence()) + "\r\n";
    ggaAt_ = now;
    ++ggaRead_;
    if (expect_) expect_->Fix(g->fix, now);
  }
  return changed;
}

std::string RelayWatch::RoverGGA() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ggaText_;
}

std::string RelayWatch::RoverLine(Time now) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!gga_) return "";
  std::string l = "rover  " + std::string(nmea::FixName(gga_->fix));
  l += gga_->ageS ? text::Sprintf("  age %.1f s", *gga_->ageS) : std::string("  no corrections");
  // The cast drops the fraction, so a GGA 2.9 s old shows as 2 s.
  l += text::Sprintf("  %d satellites  (GGA %lld s ago)", gga_->satellites,
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - ggaAt_).count()));
  return l;
}

nlohmann::json RelayWatch::RoverJSON() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!gga_) return nullptr;
  return {{"fix", std::string(nmea::FixName(gga_->fix))},
          {"quality", gga_->quality},
          {"age_s", gga_->ageS ? nlohmann::json(*gga_->ageS) : nlohmann::json(nullptr)},
          {"satellites", gga_->satellites},
          {"gga_read", ggaRead_}};
}

std::vector<expect::Verdict> RelayWatch::Judge(Time end) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!expect_) return {};
  expect_->End(end);
  return expect_->Judge();
}

std::string RelayWatch::Page(const std::string& title, const std::string& source,
                             const std::vector<expect::Verdict>* verdicts) const {
  // Judge takes this same lock, so Page receives the verdicts as a parameter and cannot call it.
  std::lock_guard<std::mutex> lock(mu_);
  if (!timeline_) return "";
  report::ReportPart part{source, analyzer_.Result(), *timeline_, verdicts};
  part.latency = &latency_;
  const std::string html = report::RenderPart(part);
  return report::RenderPage(title, std::span<const std::string>(&html, 1));
}

std::string LatencyLine(const scan::Latency& l) {
  return text::Sprintf("latency last %.2f s  mean %.2f s  max %.2f s  (%llu epochs)", l.LastS(), l.MeanS(), l.MaxS(),
                       static_cast<unsigned long long>(l.Epochs()));
}

nlohmann::json LatencyJSON(const scan::Latency& l) {
  // With no epochs the figures are null, so a reader cannot take them for a latency of 0 s.
  if (l.Epochs() == 0) return {{"mean_s", nullptr}, {"max_s", nullptr}, {"last_s", nullptr}, {"epochs", 0}};
  return {{"mean_s", l.MeanS()}, {"max_s", l.MaxS()}, {"last_s", l.LastS()}, {"epochs", l.Epochs()}};
}

}  // namespace orvtool
