/*
 * Turns chunks of received bytes into counters and renders these as a screen, a single line or
 * JSON. Feed notes the chunk's time, then passes the bytes to the analyser, whose events come back
 * through a chain of listeners: the sky colours when there is a report, the sky watch, then this
 * object, joined by the report through the tee. The callbacks carry no time of their own and use
 * the one Feed noted. The renderers change nothing and join the analyser's totals with the
 * per-second rings kept here. FinishSky belongs after the last chunk and before the last
 * rendering.
 */
#include "internal/monitor/stats.h"

#include <algorithm>
#include <array>

#include "internal/als/groupsub.h"
#include "internal/report/cn0.h"
#include "internal/report/sky.h"
#include "internal/text/format.h"

namespace monitor {
namespace {

// The share of bytes outside any frame, over the last ten seconds, above which
// the line speed is suspect.
constexpr double kGarbageHint = 0.5;

// An empty whole gives 0 rather than a division by zero. The clamp matters because the part can be
// negative: -50 of 200 bytes shows as 0, not -25 %.
double share(double part, double whole) { return whole <= 0 ? 0.0 : std::clamp(part / whole, 0.0, 1.0); }

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// The %llu format needs exactly this type, and uint64_t is unsigned long on some platforms.
unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

std::string alsName(std::uint16_t id) { return als::GroupSubText(id); }

// The sky's samples, on GPS times of week, as scan's default.
constexpr std::int64_t kSkySampleMs = 30000;

}  // namespace

// A ring of eleven slots: second 12 falls in slot 12 % 11 = 1 and replaces second 1, which is
// cleared on the first count of the new second. The second must not be negative, as it becomes an
// index.
void TenSeconds::Add(std::int64_t second, std::int64_t n) {
  bucket& b = b_[static_cast<std::size_t>(second) % b_.size()];
  if (b.second != second) b = bucket{second, 0};
  b.n += n;
}

std::int64_t TenSeconds::Sum(std::int64_t first, std::int64_t last) const {
  std::int64_t s = 0;
  for (const bucket& b : b_) {
    // Slots are matched by their second, not their place, so a stale slot left over from a silent
    // stretch adds nothing, and neither does a second that has been overwritten.
    if (b.second >= first && b.second <= last) s += b.n;
  }
  return s;
}

// The listeners are linked from the inside out: each one is given the address of a member built
// before it, so the members' order in the class matters. Without a report the tee and the colours
// are left out of the chain, and the analyser speaks to the sky watch directly.
MonitorStats::MonitorStats(Time start, report::Timeline* report, std::optional<orbit::Vec3> position)
    : start_(start),
      now_(start),
      report_(report),
      tee_(this, report),
      sky_(report != nullptr ? static_cast<scan::Listener*>(&tee_) : this, kSkySampleMs, position),
      colours_(report != nullptr ? std::make_unique<report::TrackCN0>(&sky_, kSkySampleMs) : nullptr),
      analyzer_(colours_ ? static_cast<scan::Listener*>(colours_.get()) : &sky_),
      skyDue_(start) {}

// Whole seconds since the start, rounded down. A time before the start counts as second 0, which
// keeps the ring's index from going negative.
std::int64_t MonitorStats::second(Time t) const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::max(t, start_) - start_).count();
}

double MonitorStats::rate(const TenSeconds& w, Time now) const {
  const std::int64_t sec = second(now);
  // Whole seconds only: at each redraw the current one has only begun. The
  // first second is shown as it goes.
  const std::int64_t n = std::min<std::int64_t>(sec, 10);
  if (n == 0) return static_cast<double>(w.Sum(0, 0));
  // At 12.4 s this sums seconds 2 to 11 and divides by 10; at 3.7 s it sums 0 to 2 and divides by
  // 3. Ten whole seconds beside the running one are why the ring has eleven slots.
  return static_cast<double>(w.Sum(sec - n, sec - 1)) / static_cast<double>(n);
}

std::uint64_t MonitorStats::outside() const { return analyzer_.Result().OutsideBytes(); }

void MonitorStats::Feed(std::span<const std::uint8_t> chunk, Time now, std::optional<scan::Latency::WallTime> wall) {
  // Both times are set before the analyser runs, since the callbacks it makes for this chunk read
  // them.
  now_ = now;
  wall_ = wall;
  if (report_ != nullptr) {
    report_->SetNow(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(now, start_) - start_).count());
  }
  analyzer_.Feed(chunk);
  const std::int64_t sec = second(now);
  recentBytes_.Add(sec, static_cast<std::int64_t>(chunk.size()));
  const std::uint64_t out = outside();
  // The difference is taken on signed values, because the total can shrink: 480 after 500 adds -20
  // to this second, where unsigned arithmetic would wrap.
  recentOutside_.Add(sec, static_cast<std::int64_t>(out) - static_cast<std::int64_t>(outsideBefore_));
  outsideBefore_ = out;
  // Last, so that samples this chunk brought are already in the sky watch.
  updateSky(now);
}

namespace {

// At the latest sample any satellite has; none before the first.
std::optional<MonitorSky> skyNow(const scan::SkyWatch& sky) {
  const std::vector<const scan::SkyTrack*> tracks = sky.Tracks();
  std::optional<double> latest;
  for (const scan::SkyTrack* t : tracks) {
    // Each track offers its newest sample, and the greatest time of week among them wins.
    if (!t->samples.empty()) latest = std::max(latest.value_or(t->samples.back().tow), t->samples.back().tow);
  }
  if (!latest) return std::nullopt;
  MonitorSky v;
  v.tow = *latest;
  for (const scan::SkyTrack* t : tracks) {
    if (t->samples.empty()) continue;
    const scan::SkySample& last = t->samples.back();
    // A satellite whose newest sample is older than the latest one is left out, so one that is no
    // longer sampled does not linger in the counts.
    if (last.tow != *latest || !last.healthy || last.elevation < scan::kHiddenAboveDeg) continue;
    // A new entry starts when the constellation differs from the one before, so this relies on the
    // tracks of one constellation standing together.
    if (v.systems.empty() || v.systems.back().system != t->system) v.systems.push_back({t->system, 0, 0});
    ++v.systems.back().above;
    // Reached only for satellites already counted as above, so tracked cannot exceed above.
    if (last.observed) ++v.systems.back().tracked;
  }
  v.hidden = sky.Hidden();
  return v;
}

}  // namespace

void MonitorStats::updateSky(Time now) {
  // Without ephemerides or a position this test is all a chunk costs.
  if (now < skyDue_ || sky_.Ephemerides() == 0 || !sky_.HasPosition()) return;
  std::optional<MonitorSky> v = skyNow(sky_);
  // Until the first sample it is looked for each second.
  skyDue_ = now + (v ? std::chrono::duration_cast<Time::duration>(kSkyEvery)
                     : std::chrono::duration_cast<Time::duration>(std::chrono::seconds(1)));
  // When no sample is found the earlier view, if there is one, stays.
  if (v) skyView_ = std::move(v);
}

void MonitorStats::FinishSky() {
  // Flushed first, so that the sky worked out next includes the last sample. skyDue_ is not asked
  // here, as no later chunk would bring the view up to date.
  sky_.Flush();
  if (std::optional<MonitorSky> v = skyNow(sky_)) skyView_ = std::move(v);
}

void MonitorStats::skyLines(std::vector<std::string>& lines) const {
  if (!skyView_) return;
  std::string l = "sky    ";
  for (const MonitorSky::System& c : skyView_->systems) {
    l += text::Sprintf("  %s %d/%d", std::string(rtcm::ConstellationName(c.system)).c_str(), c.tracked, c.above);
  }
  lines.push_back(l + "  tracked/above 10°");
  for (const scan::HiddenSector& h : skyView_->hidden) {
    lines.push_back(text::Sprintf("        azimuth %d–%d°: nothing tracked below %d°, %d satellite%s lost", h.sector,
                                  h.sector + scan::kSectorDeg, h.belowDeg, h.satellites, h.satellites == 1 ? "" : "s"));
  }
  if (skyView_->hidden.empty()) lines.push_back("        no obstructed sector");
}

std::string MonitorStats::skyLine() const {
  // An empty string lets Line append the result without a test.
  if (!skyView_) return "";
  std::string l = " | sky";
  for (const MonitorSky::System& c : skyView_->systems) {
    l += text::Sprintf(" %s:%d/%d", std::string(rtcm::ConstellationName(c.system)).c_str(), c.tracked, c.above);
  }
  l += " hidden";
  for (const scan::HiddenSector& h : skyView_->hidden)
    l += text::Sprintf(" %d-%d<%d", h.sector, h.sector + scan::kSectorDeg, h.belowDeg);
  if (skyView_->hidden.empty()) l += " none";
  return l;
}

nlohmann::json MonitorStats::skyJSON() const {
  // Started as arrays so that an empty list is written as [] and not as null. The caller must have
  // checked that skyView_ is set, as JSON does.
  nlohmann::json systems = nlohmann::json::array(), hidden = nlohmann::json::array();
  for (const MonitorSky::System& c : skyView_->systems) {
    systems.push_back({{"system", std::string(rtcm::ConstellationName(c.system))},
                       {"tracked", c.tracked},
                       {"above_10", c.above}});
  }
  for (const scan::HiddenSector& h : skyView_->hidden) {
    hidden.push_back({{"sector", h.sector}, {"below_deg", h.belowDeg}, {"satellites", h.satellites}});
  }
  return {{"tow", skyView_->tow}, {"systems", std::move(systems)}, {"hidden", std::move(hidden)}};
}

// An epoch is told of before its first message's frame: the chunk that
// holds that frame is when the epoch arrived.
void MonitorStats::OnEpoch(const scan::Epoch& e) {
  // Chunks fed without a wall time add no epochs, and the latency then stays out of the screen and
  // the line.
  if (wall_) latency_.Add(*wall_, e.gpsMs);
}

std::string MonitorStats::latencyLine() const {
  return text::Sprintf("latency last %.2f s  mean %.2f s  max %.2f s  (%llu epochs)", latency_.LastS(),
                       latency_.MeanS(), latency_.MaxS(), ull(latency_.Epochs()));
}

nlohmann::json MonitorStats::latencyJSON() const {
  // The keys are the same as with epochs, but null tells "not measured" from a latency of zero.
  if (latency_.Epochs() == 0) return {{"mean_s", nullptr}, {"max_s", nullptr}, {"last_s", nullptr}, {"epochs", 0}};
  return {{"mean_s", latency_.MeanS()},
          {"max_s", latency_.MaxS()},
          {"last_s", latency_.LastS()},
          {"epochs", latency_.Epochs()}};
}

void MonitorStats::OnRTCMFrame(int type, std::span<const std::uint8_t>, std::uint64_t) {
  // A frame too short to hold a message number (an empty one) has no type
  // to show; the frame count has it.
  if (type < 0) return;
  // The entry is made on the type's first frame, so timing_ doubles as the ordered list of types
  // the renderers show. Frames completed by one chunk share its time.
  typeTiming& t = timing_[type];
  t.last = now_;
  t.recent.Add(second(now_), 1);
  strips_.Mark(type, second(now_));
}

double MonitorStats::recentOutsideShare(Time now) const {
  const std::int64_t sec = second(now);
  // Unlike the rates this includes the running second: both sums cover the same seconds, so a part
  // of one does not skew the ratio. At second 20 they cover 11 to 20. With no bytes at all the
  // share is 0.
  return share(static_cast<double>(recentOutside_.Sum(sec - 9, sec)),
               static_cast<double>(recentBytes_.Sum(sec - 9, sec)));
}

// Exactly half is not enough: 512 of 1024 bytes outside raises no hint, 513 does.
bool MonitorStats::GarbageHigh(Time now) const { return recentOutsideShare(now) > kGarbageHint; }

std::vector<std::string> MonitorStats::Screen(Time now, const std::string& title,
                                              const termview::StripView& view) const {
  const scan::Summary& s = analyzer_.Result();
  std::vector<std::string> lines;
  lines.push_back(text::Sprintf("%s  %.0f s", title.c_str(), seconds(now - start_)));
  lines.push_back(text::Sprintf("line    %.0f B/s  %llu bytes  outside frames %.1f %% (last 10 s %.1f %%)",
                                rate(recentBytes_, now), ull(s.bytes), 100 * s.UnframedShare(),
                                100 * recentOutsideShare(now)));
  lines.push_back(text::Sprintf("        checksum failures: ALS %llu  RTCM %llu  NMEA %llu", ull(s.alsChecksumFailures),
                                ull(s.rtcmCRCFailures), ull(s.nmeaChecksumFailures)));
  if (GarbageHigh(now)) lines.push_back("        wrong baud rate? most bytes of the last 10 s fit no frame");
  if (!timing_.empty()) {
    // The strip takes what the window leaves beside the table, the names after it.
    constexpr int kTableCols = 40;
    constexpr int kMinStrip = 10;
    // A window of 120 columns leaves 120 - 1 - 40 - 2 = 77 for the strip. A width of 0 means no
    // limit is known and allows the full length; a negative one allows no strip.
    int room = view.cols > 0 ? view.cols - 1 - kTableCols - 2
                             : (view.cols == 0 ? termview::ArrivalStrips::kSeconds : 0);
    // Sets aside the longest name and the two blanks before it, so a strip does not push names
    // past the edge: with a name of 20 letters, 77 becomes 55.
    if (view.fitNames && view.cols > 0) {
      std::size_t longest = 0;
      for (const auto& [type, t] : timing_) longest = std::max(longest, rtcm::MessageName(type).size());
      if (longest > 0) room -= 2 + static_cast<int>(longest);
    }
    // Capped at kSeconds, and dropped altogether below ten columns: a window of 50 leaves 7, so
    // the table stands without strips.
    const int strip = std::min(room, termview::ArrivalStrips::kSeconds) >= kMinStrip
                          ? std::min(room, termview::ArrivalStrips::kSeconds)
                          : 0;
    std::string head = "RTCM    type     count   rate/s    last";
    if (strip > 0) head += text::Sprintf("  last %d s", strip);
    lines.push_back(head);
    for (const auto& [type, t] : timing_) {
      // The widths add up to kTableCols, 8+4+2+8+2+7+2+5+2 = 40, so change both together. The type
      // is a valid index because OnRTCMFrame turns negative ones away.
      std::string l = text::Sprintf("        %4d  %8llu  %7.2f  %5.1f s", type,
                                    ull(s.rtcmTypes[static_cast<std::size_t>(type)].count), rate(t.recent, now),
                                    seconds(now - t.last));
      // Whole seconds only, as for the rates: the current one has only begun.
      if (strip > 0) l += "  " + strips_.Strip(type, second(now) - 1, strip, view.glyphs);
      const std::string_view name = rtcm::MessageName(type);
      if (!name.empty()) l += "  " + std::string(name);
      lines.push_back(l);
    }
  }
  if (!s.alsTypes.empty()) {
    std::string l = "ALS    ";
    for (const auto& [id, n] : s.alsTypes) l += text::Sprintf("  %s: %llu", alsName(id).c_str(), ull(n));
    lines.push_back(l);
  }
  if (!s.nmeaTypes.empty()) {
    std::string l = "NMEA   ";
    for (const auto& [addr, n] : s.nmeaTypes) l += text::Sprintf("  %s: %llu", addr.c_str(), ull(n));
    if (s.nmeaOtherTypes > 0) l += text::Sprintf("  other: %llu", ull(s.nmeaOtherTypes));
    lines.push_back(l);
  }
  for (const std::string& l : station_.Lines(s)) lines.push_back(l);
  if (latency_.Epochs() > 0) lines.push_back(latencyLine());
  // Over the last whole epoch: what the sky looks like now.
  const std::vector<std::string> sig = report::SignalSystemLines(analyzer_.SignalResult(), true);
  // The label and the blanks are both eight wide, which keeps the following lines in the same
  // column.
  for (std::size_t i = 0; i < sig.size(); ++i) lines.push_back((i == 0 ? "C/N0    " : "        ") + sig[i]);
  skyLines(lines);
  return lines;
}

std::string MonitorStats::Line(Time now) const {
  const scan::Summary& s = analyzer_.Result();
  std::string l = text::Sprintf("%.0fs %.0f B/s outside %.1f%% bad %llu", seconds(now - start_),
                                rate(recentBytes_, now), 100 * recentOutsideShare(now),
                                ull(s.alsChecksumFailures + s.rtcmCRCFailures + s.nmeaChecksumFailures));
  // The rtcm, als and nmea labels are written even with nothing after them, while latency, sky and
  // the baud rate hint appear only when there is something to tell.
  l += " | rtcm";
  for (const auto& [type, t] : timing_) {
    l += text::Sprintf(" %d:%llu", type, ull(s.rtcmTypes[static_cast<std::size_t>(type)].count));
  }
  l += " | als";
  // The identifier's two bytes are shown in hexadecimal: 0x0A01 gives 0A01 here, and group 10, sub
  // 1 in the JSON.
  for (const auto& [id, n] : s.alsTypes) l += text::Sprintf(" %02X%02X:%llu", id >> 8, id & 0xFF, ull(n));
  l += " | nmea";
  for (const auto& [addr, n] : s.nmeaTypes) l += text::Sprintf(" %s:%llu", addr.c_str(), ull(n));
  if (latency_.Epochs() > 0) {
    l += text::Sprintf(" | latency %.2fs max %.2fs", latency_.LastS(), latency_.MaxS());
  }
  l += skyLine();
  if (GarbageHigh(now)) l += " | wrong baud rate?";
  return l;
}

nlohmann::json MonitorStats::JSON(Time now) const {
  const scan::Summary& s = analyzer_.Result();
  nlohmann::json j;
  j["seconds"] = seconds(now - start_);
  j["bytes"] = s.bytes;
  j["outside_bytes"] = outside();
  j["outside_share"] = s.UnframedShare();
  j["wrong_baud_hint"] = GarbageHigh(now);
  j["checksum_failures"] = {{"als", s.alsChecksumFailures},
                            {"rtcm", s.rtcmCRCFailures},
                            {"nmea", s.nmeaChecksumFailures}};
  nlohmann::json rtcm = nlohmann::json::array();
  for (const auto& [type, t] : timing_) {
    nlohmann::json e = {{"type", type},
                        {"count", s.rtcmTypes[static_cast<std::size_t>(type)].count},
                        {"rate_per_s", rate(t.recent, now)},
                        {"seconds_since_last", seconds(now - t.last)}};
    const std::string_view name = rtcm::MessageName(type);
    // The key is left out, not set to an empty string, for a type without a name.
    if (!name.empty()) e["name"] = std::string(name);
    rtcm.push_back(std::move(e));
  }
  j["rtcm"] = std::move(rtcm);
  nlohmann::json als = nlohmann::json::array();
  for (const auto& [id, n] : s.alsTypes) als.push_back({{"group", id >> 8}, {"sub", id & 0xFF}, {"count", n}});
  j["als"] = std::move(als);
  // An object keyed by address, and {} when no sentence came; "other" stands among the addresses
  // only when its count is above zero.
  nlohmann::json nmea = nlohmann::json::object();
  for (const auto& [addr, n] : s.nmeaTypes) nmea[addr] = n;
  if (s.nmeaOtherTypes > 0) nmea["other"] = s.nmeaOtherTypes;
  j["nmea"] = std::move(nmea);
  j["station"] = station_.JSON(s);
  j["time"] = report::EpochTimeJSON(analyzer_.SignalResult());
  j["latency"] = latencyJSON();
  j["signal_systems"] = report::SignalSystemsJSON(analyzer_.SignalResult());
  j["signals"] = report::SignalTableJSON(analyzer_.SignalResult());
  // skyJSON reads the view without a test of its own, so this check must stay; before the first
  // sample the key is absent.
  if (skyView_) j["sky"] = skyJSON();
  return j;
}

}  // namespace monitor
