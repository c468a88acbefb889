#include "cmd/orvtool/monitor.h"

#include <algorithm>
#include <array>

#include "cmd/orvtool/pagefile.h"
#include "cmd/orvtool/portflags.h"
#include "internal/als/groupsub.h"
#include "internal/report/cn0.h"
#include "internal/report/htmlpage.h"
#include "internal/report/jsonout.h"
#include "internal/report/sky.h"
#include "internal/fsys/file.h"
#include "internal/fsys/read.h"
#include "internal/fsys/replace.h"
#include "internal/termview/view.h"
#include "internal/text/format.h"

namespace orvtool {
namespace {

// The share of bytes outside any frame, over the last ten seconds, above which
// the line speed is suspect.
constexpr double kGarbageHint = 0.5;

double share(double part, double whole) { return whole <= 0 ? 0.0 : std::clamp(part / whole, 0.0, 1.0); }

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

std::string alsName(std::uint16_t id) { return als::GroupSubText(id); }

// The sky's samples, on GPS times of week, as scan's default.
constexpr std::int64_t kSkySampleMs = 30000;

}  // namespace

void TenSeconds::Add(std::int64_t second, std::int64_t n) {
  bucket& b = b_[static_cast<std::size_t>(second) % b_.size()];
  if (b.second != second) b = bucket{second, 0};
  b.n += n;
}

std::int64_t TenSeconds::Sum(std::int64_t first, std::int64_t last) const {
  std::int64_t s = 0;
  for (const bucket& b : b_) {
    if (b.second >= first && b.second <= last) s += b.n;
  }
  return s;
}

MonitorStats::MonitorStats(Time start, report::Timeline* report, std::optional<orbit::Vec3> position)
    : start_(start),
      now_(start),
      report_(report),
      tee_(this, report),
      sky_(report != nullptr ? static_cast<scan::Listener*>(&tee_) : this, kSkySampleMs, position),
      colours_(report != nullptr ? std::make_unique<report::TrackCN0>(&sky_, kSkySampleMs) : nullptr),
      analyzer_(colours_ ? static_cast<scan::Listener*>(colours_.get()) : &sky_),
      skyDue_(start) {}

std::int64_t MonitorStats::second(Time t) const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::max(t, start_) - start_).count();
}

double MonitorStats::rate(const TenSeconds& w, Time now) const {
  const std::int64_t sec = second(now);
  // Whole seconds only: at each redraw the current one has only begun. The
  // first second is shown as it goes.
  const std::int64_t n = std::min<std::int64_t>(sec, 10);
  if (n == 0) return static_cast<double>(w.Sum(0, 0));
  return static_cast<double>(w.Sum(sec - n, sec - 1)) / static_cast<double>(n);
}

std::uint64_t MonitorStats::outside() const { return analyzer_.Result().OutsideBytes(); }

void MonitorStats::Feed(std::span<const std::uint8_t> chunk, Time now, std::optional<scan::Latency::WallTime> wall) {
  now_ = now;
  wall_ = wall;
  if (report_ != nullptr) {
    report_->SetNow(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(now, start_) - start_).count());
  }
  analyzer_.Feed(chunk);
  const std::int64_t sec = second(now);
  recentBytes_.Add(sec, static_cast<std::int64_t>(chunk.size()));
  const std::uint64_t out = outside();
  recentOutside_.Add(sec, static_cast<std::int64_t>(out) - static_cast<std::int64_t>(outsideBefore_));
  outsideBefore_ = out;
  updateSky(now);
}

namespace {

// At the latest sample any satellite has; none before the first.
std::optional<MonitorSky> skyNow(const scan::SkyWatch& sky) {
  const std::vector<const scan::SkyTrack*> tracks = sky.Tracks();
  std::optional<double> latest;
  for (const scan::SkyTrack* t : tracks) {
    if (!t->samples.empty()) latest = std::max(latest.value_or(t->samples.back().tow), t->samples.back().tow);
  }
  if (!latest) return std::nullopt;
  MonitorSky v;
  v.tow = *latest;
  for (const scan::SkyTrack* t : tracks) {
    if (t->samples.empty()) continue;
    const scan::SkySample& last = t->samples.back();
    if (last.tow != *latest || !last.healthy || last.elevation < scan::kHiddenAboveDeg) continue;
    if (v.systems.empty() || v.systems.back().system != t->system) v.systems.push_back({t->system, 0, 0});
    ++v.systems.back().above;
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
  if (v) skyView_ = std::move(v);
}

void MonitorStats::FinishSky() {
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
  if (wall_) latency_.Add(*wall_, e.gpsMs);
}

std::string MonitorStats::latencyLine() const {
  return text::Sprintf("latency last %.2f s  mean %.2f s  max %.2f s  (%llu epochs)", latency_.LastS(),
                       latency_.MeanS(), latency_.MaxS(), ull(latency_.Epochs()));
}

nlohmann::json MonitorStats::latencyJSON() const {
  if (latency_.Epochs() == 0) return {{"mean_s", nullptr}, {"max_s", nullptr}, {"last_s", nullptr}, {"epochs", 0}};
  return {{"mean_s", latency_.MeanS()},
          {"max_s", latency_.MaxS()},
          {"last_s", latency_.LastS()},
          {"epochs", latency_.Epochs()}};
}

void MonitorStats::OnRTCMFrame(int type, std::span<const std::uint8_t>, std::uint64_t) {
  typeTiming& t = timing_[type];
  t.last = now_;
  t.recent.Add(second(now_), 1);
  strips_.Mark(type, second(now_));
}

double MonitorStats::recentOutsideShare(Time now) const {
  const std::int64_t sec = second(now);
  return share(static_cast<double>(recentOutside_.Sum(sec - 9, sec)),
               static_cast<double>(recentBytes_.Sum(sec - 9, sec)));
}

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
    int room = view.cols > 0 ? view.cols - 1 - kTableCols - 2
                             : (view.cols == 0 ? termview::ArrivalStrips::kSeconds : 0);
    if (view.fitNames && view.cols > 0) {
      std::size_t longest = 0;
      for (const auto& [type, t] : timing_) longest = std::max(longest, rtcm::MessageName(type).size());
      if (longest > 0) room -= 2 + static_cast<int>(longest);
    }
    const int strip = std::min(room, termview::ArrivalStrips::kSeconds) >= kMinStrip
                          ? std::min(room, termview::ArrivalStrips::kSeconds)
                          : 0;
    std::string head = "RTCM    type     count   rate/s    last";
    if (strip > 0) head += text::Sprintf("  last %d s", strip);
    lines.push_back(head);
    for (const auto& [type, t] : timing_) {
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
  for (std::size_t i = 0; i < sig.size(); ++i) lines.push_back((i == 0 ? "C/N0    " : "        ") + sig[i]);
  skyLines(lines);
  return lines;
}

std::string MonitorStats::Line(Time now) const {
  const scan::Summary& s = analyzer_.Result();
  std::string l = text::Sprintf("%.0fs %.0f B/s outside %.1f%% bad %llu", seconds(now - start_),
                                rate(recentBytes_, now), 100 * recentOutsideShare(now),
                                ull(s.alsChecksumFailures + s.rtcmCRCFailures + s.nmeaChecksumFailures));
  l += " | rtcm";
  for (const auto& [type, t] : timing_) {
    l += text::Sprintf(" %d:%llu", type, ull(s.rtcmTypes[static_cast<std::size_t>(type)].count));
  }
  l += " | als";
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
    if (!name.empty()) e["name"] = std::string(name);
    rtcm.push_back(std::move(e));
  }
  j["rtcm"] = std::move(rtcm);
  nlohmann::json als = nlohmann::json::array();
  for (const auto& [id, n] : s.alsTypes) als.push_back({{"group", id >> 8}, {"sub", id & 0xFF}, {"count", n}});
  j["als"] = std::move(als);
  nlohmann::json nmea = nlohmann::json::object();
  for (const auto& [addr, n] : s.nmeaTypes) nmea[addr] = n;
  if (s.nmeaOtherTypes > 0) nmea["other"] = s.nmeaOtherTypes;
  j["nmea"] = std::move(nmea);
  j["station"] = station_.JSON(s);
  j["time"] = report::EpochTimeJSON(analyzer_.SignalResult());
  j["latency"] = latencyJSON();
  j["signal_systems"] = report::SignalSystemsJSON(analyzer_.SignalResult());
  j["signals"] = report::SignalTableJSON(analyzer_.SignalResult());
  if (skyView_) j["sky"] = skyJSON();
  return j;
}

int ParseMonitorArgs(const std::vector<std::string>& args, const Env& env, MonitorConfig* cfg) {
  CommandFlags flags("monitor", "-d DEV [options]",
                     "Shows what the receiver sends: per RTCM 3 type the count, the rate over the last\n"
                     "10 s and the seconds since the last frame; ALS packets per group/sub; NMEA\n"
                     "sentence types; the line's bytes per second, checksum failures and bytes outside\n"
                     "any frame; the station and its satellites. A terminal is redrawn once a second;\n"
                     "a pipe gets one line a second (none with -json). Ctrl+C or the end of -for\n"
                     "prints a final summary.\n");
  AddPortFlags(flags, &cfg->port);
  flags.Wait(&cfg->duration, "for", "DUR", "stop after DUR (e.g. 30s); default: until Ctrl+C");
  flags.Bool(&cfg->json, "json", "print the final summary as one JSON document");
  flags.String(&cfg->raw, "raw", "FILE",
               "record every received byte to FILE, for orvtool scan (kept as it was until a byte comes)");
  flags.Bool(&cfg->noReconnect, "no-reconnect",
             "end with status 1 when the device goes away, instead of waiting for it to come back");
  std::optional<std::string> expect;  // an empty value is an error, not "no rules"
  flags.String(&expect, "expect", "RULES",
               "judge the run by RULES, e.g. 1005@10s,1077@1s,sats>=6 (see the manual); status 1 if one fails");
  flags.String(&cfg->html, "html", "REPORT", "write an HTML page of pictures and tables of the run when it ends");
  std::string position;
  flags.String(&position, "position", "LAT,LON,H",
               "the antenna's position (degrees, metres on WGS-84) instead of the stream's 1005/1006");
  std::vector<std::string> pos;
  if (int st = flags.Parse(args, pos, env); st >= 0) return st;
  if (errs::Error err = CheckPortFlags(cfg->port)) return flags.UsageError(err.Message(), env);
  if (!position.empty()) {
    auto [p, err] = report::ParsePosition(position);
    if (err) return flags.UsageError("-position: " + err.Message(), env);
    cfg->position = p;
  }
  if (expect) {
    auto [rules, err] = expect::ParseExpectations(*expect);
    if (err) return flags.UsageError("-expect: " + err.Message(), env);
    cfg->expect = std::move(rules);
  }
  if (!pos.empty()) return flags.UsageError("unexpected argument \"" + pos[0] + "\"", env);
  if (!cfg->html.empty()) {
    std::vector<std::string> others{cfg->port.device};
    if (!cfg->raw.empty()) others.push_back(cfg->raw);
    if (std::string why = PagePathConflict(cfg->html, others); !why.empty()) return flags.UsageError(why, env);
  }
  return -1;
}

int CmdMonitor(const std::vector<std::string>& args, const Env& env) {
  MonitorConfig cfg;
  if (int st = ParseMonitorArgs(args, env, &cfg); st >= 0) return st;
  return RunMonitor(cfg, env, env.display());
}

namespace {

// A run of the monitor once the port and the recording are open: reads until
// the end of -for, a stop or a failure, and keeps the view up to date.
class monitorRun {
 public:
  monitorRun(const MonitorConfig& cfg, Session& port, fsys::OutputFile* raw, Display display,
             termview::ViewWriter& view, std::function<TerminalSize()> windowSize, termview::Glyphs glyphs,
             std::function<scan::Latency::WallTime()> wallNow)
      : cfg_(cfg),
        port_(port),
        raw_(raw),
        display_(display),
        view_(view),
        windowSize_(std::move(windowSize)),
        glyphs_(glyphs),
        wallNow_(std::move(wallNow)),
        title_(text::Sprintf("monitor %s @ %lld", cfg.port.device.c_str(), static_cast<long long>(cfg.port.baud))),
        start_(port.Now()),
        stats_(start_, cfg.html.empty() ? nullptr : &report_, cfg.position) {
    if (!cfg.expect.empty()) {
      expect_ = std::make_unique<expect::ExpectStream>(cfg.expect);
      expect_->Begin(start_);
    }
  }

  // False when an -expect rule failed or the page could not be written.
  bool Held() const { return expect::AllHold(verdicts_) && !pageFailed_; }

  // Returns the error that ended the run; none for the end of -for or a stop.
  errs::Error Read() {
    const LiveClock::time_point end = cfg_.duration > std::chrono::nanoseconds::zero()
                                          ? start_ + std::chrono::duration_cast<LiveClock::duration>(cfg_.duration)
                                          : LiveClock::time_point::max();
    LiveClock::time_point nextTick = start_ + std::chrono::seconds(1);
    std::array<std::uint8_t, 4096> buf{};
    for (;;) {
      std::size_t n = 0;
      errs::Error readErr = port_.ReadUntil(std::min(nextTick, end), buf, n);
      const LiveClock::time_point now = port_.Now();
      // What came before a loss is counted before the loss is dealt with.
      if (n > 0) {
        if (errs::Error err = take(std::span<const std::uint8_t>(buf.data(), n), now)) return err;
      }
      if (readErr) {
        if (port_.Stopped()) return errs::Error();
        if (cfg_.noReconnect) return errs::Error::Wrap("serial read error", readErr);
        waitForReturn(end);
        // A stop or the end of -for while the device was away ends the run as usual.
        if (port_.Stopped() || port_.Now() >= end) return errs::Error();
        continue;
      }
      if (now >= nextTick) {
        refresh(now);
        // A late wake-up skips the seconds it missed rather than catching up.
        while (nextTick <= now) nextTick += std::chrono::seconds(1);
      }
      if (now >= end) return errs::Error();
    }
  }

  // The final view, and what the operator must know beside it.
  void Finish(const errs::Error& runErr, std::ostream& err) {
    // An existing file keeps an earlier recording: say that it is not this one.
    const bool untouched = !cfg_.raw.empty() && received_ == 0;
    const LiveClock::time_point now = port_.Now();
    stats_.FinishSky();
    std::string notes;
    if (untouched && !runErr) notes += "nothing was received, so " + cfg_.raw + " was not written\n";
    if (runErr) notes += runErr.Message() + "\n";
    std::string judged;
    if (expect_) {
      expect_->End(now);
      verdicts_ = expect_->Judge();
      for (const std::string& l : expect::VerdictLines(verdicts_)) judged += l + "\n";
    }
    if (errs::Error e = writeReport()) {
      notes += "failed to write the HTML report: " + e.Message() + "\n";
      pageFailed_ = true;
    }
    if (cfg_.json) {
      nlohmann::json j = stats_.JSON(now);
      if (expect_) j["expectations"] = expect::VerdictsJSON(verdicts_);
      j["device"] = cfg_.port.device;
      j["baud"] = cfg_.port.baud;
      j["reconnects"] = reconnects_;
      j["offline_seconds"] = seconds(offline_);
      if (runErr) j["error"] = runErr.Message();
      if (!notes.empty()) err << notes << std::flush;
      view_.Finish({}, report::JSONText(j));
    } else {
      // A pipe's summary keeps the table it always had.
      // A terminal's fits its window: it stays there, whole, after the run.
      const int cols = display_ == Display::kScreen ? stripView().cols : -1;
      const termview::StripView final{cols, glyphs_, true};
      std::vector<std::string> screen = withLink(stats_.Screen(now, title_ + "  (final)", final));
      if (cols > 0) screen = termview::FoldToWidth(screen, cols);
      view_.Finish(std::move(screen), judged + notes);
    }
  }

 private:
  // Waits for the device to come back under its path until `end`, showing
  // how long it has been gone; the run's counts stand meanwhile.
  void waitForReturn(LiveClock::time_point end) {
    const std::string note = "waiting for " + cfg_.port.device + " to come back (Ctrl+C ends)";
    std::int64_t shown = -1;
    const auto say = [&](LiveClock::duration gone) {
      const std::int64_t s = std::chrono::duration_cast<std::chrono::seconds>(gone).count();
      if (s == shown || cfg_.json) return;
      shown = s;
      const std::string l = text::Sprintf("%s  gone %lld s", note.c_str(), static_cast<long long>(s));
      if (display_ == Display::kScreen) {
        std::vector<std::string> screen = withLink(stats_.Screen(port_.Now(), title_, stripView()));
        screen.push_back(l);
        view_.Refresh(std::move(screen));
      } else {
        view_.Line(l);
      }
    };
    const LiveClock::time_point lost = port_.Now();
    const errs::Error err = port_.Reopen(end, say);
    offline_ += port_.Now() - lost;
    if (err) return;
    ++reconnects_;
    if (!cfg_.json && display_ == Display::kLines) {
      view_.Line(text::Sprintf("%s is back after %.1f s", cfg_.port.device.c_str(), seconds(port_.Now() - lost)));
    }
  }

  termview::StripView stripView() const { return {windowSize_ ? windowSize_().cols : 0, glyphs_}; }

  errs::Error writeReport() const {
    if (cfg_.html.empty()) return errs::Error();
    const std::string part = report::RenderPart({cfg_.port.device, stats_.Result(), report_,
                                                 expect_ ? &verdicts_ : nullptr, &stats_.SkyTracks(),
                                                 stats_.SkyColours(), &stats_.Latency()});
    return WritePage(cfg_.html, report::RenderPage(title_, std::span<const std::string>(&part, 1)));
  }

  // The screen with the device's absences, once there were any.
  std::vector<std::string> withLink(std::vector<std::string> lines) const {
    if (reconnects_ > 0 || offline_ > LiveClock::duration::zero()) {
      lines.push_back(text::Sprintf("link    reconnects %llu  offline %.1f s", ull(reconnects_), seconds(offline_)));
    }
    return lines;
  }

  errs::Error take(std::span<const std::uint8_t> chunk, LiveClock::time_point now) {
    const scan::Latency::WallTime wall = wallNow_();
    stats_.Feed(chunk, now, wall);
    if (expect_) expect_->Feed(chunk, now, wall);
    received_ += chunk.size();
    if (raw_ == nullptr) return errs::Error();
    if (errs::Error e = raw_->Write(reinterpret_cast<const char*>(chunk.data()), chunk.size())) {
      return errs::Error::Wrap("failed to write raw file", e);
    }
    return errs::Error();
  }

  void refresh(LiveClock::time_point now) {
    if (cfg_.json) return;  // the summary only
    if (display_ == Display::kScreen) {
      view_.Refresh(withLink(stats_.Screen(now, title_, stripView())));
    } else {
      view_.Line(stats_.Line(now));
    }
  }

  const MonitorConfig& cfg_;
  Session& port_;
  fsys::OutputFile* raw_;
  const Display display_;
  termview::ViewWriter& view_;
  const std::function<TerminalSize()> windowSize_;
  const termview::Glyphs glyphs_;
  const std::function<scan::Latency::WallTime()> wallNow_;
  const std::string title_;
  const LiveClock::time_point start_;
  report::Timeline report_ = report::Timeline::ForWallClock();  // fed only with -html
  MonitorStats stats_;
  std::unique_ptr<expect::ExpectStream> expect_;  // with -expect
  std::vector<expect::Verdict> verdicts_;
  bool pageFailed_ = false;
  std::uint64_t received_ = 0;
  std::uint64_t reconnects_ = 0;
  LiveClock::duration offline_{};
};

}  // namespace

int RunMonitor(const MonitorConfig& given, const Env& env, Display display) {
  std::ostream& out = env.out;
  MonitorConfig cfg = given;
  std::ostream& err = env.err;
  // Before the view starts; a failure here has only its message to show.
  auto failed = [&](const errs::Error& e) {
    if (cfg.json) {
      err << e.Message() + "\n" << std::flush;
      out << report::JSONText({{"device", cfg.port.device}, {"baud", cfg.port.baud}, {"error", e.Message()}})
          << std::flush;
    } else {
      out << e.Message() + "\n" << std::flush;
    }
    return kExitProblems;
  };

  if (errs::Error e = ResolveDevice(&cfg.port, env)) return failed(e);
  auto [stops, sigErr] = StopCapture::Start(env.capture);
  if (sigErr) return failed(sigErr);
  // Before the run: it is not spent for a page that cannot be kept.
  if (!cfg.html.empty()) {
    if (errs::Error err = fsys::CheckWritable(cfg.html))
      return failed(errs::Error::Wrap("failed to write the HTML report", err));
  }
  // The port first: a recording is not touched for a run that cannot begin.
  auto [port, openErr] = Session::Open(cfg.port, PortOpener(env), env.now, stops.Token());
  if (openErr) return failed(openErr);
  std::unique_ptr<fsys::OutputFile> raw;
  if (!cfg.raw.empty()) {
    auto [f, rawErr] = fsys::OutputFile::Open(cfg.raw);
    if (rawErr) return failed(errs::Error::Wrap("failed to open raw file", rawErr));
    raw = std::move(f);
  }

  termview::ViewWriter view(out, cfg.json ? Display::kLines : display, env.windowSize);
  // A pipe or a log gets plain characters whatever the terminal around it shows.
  const termview::Glyphs glyphs = display == Display::kScreen && !cfg.json && env.blocks() ? termview::Glyphs::kBlocks
                                                                                           : termview::Glyphs::kPlain;
  monitorRun run(cfg, *port, raw.get(), display, view, display == Display::kScreen ? env.windowSize : nullptr, glyphs,
                 env.wallNow);
  const errs::Error runErr = run.Read();
  port->Close();
  stops.Release();
  raw.reset();
  run.Finish(runErr, err);
  return runErr || !run.Held() ? kExitProblems : kExitOK;
}

}  // namespace orvtool
