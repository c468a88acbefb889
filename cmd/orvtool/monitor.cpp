#include "cmd/orvtool/monitor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "cmd/orvtool/live_cmds.h"
#include "internal/console/console.h"
#include "internal/stop/stop.h"
#include "internal/text/duration.h"
#include "internal/text/format.h"

namespace orvtool {
namespace {

// The share of bytes outside any frame, over the last ten seconds, above which
// the line speed is suspect.
constexpr double kGarbageHint = 0.5;

double share(double part, double whole) { return whole <= 0 ? 0.0 : std::clamp(part / whole, 0.0, 1.0); }

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

std::string alsName(std::uint16_t id) { return text::Sprintf("%02X %02X", id >> 8, id & 0xFF); }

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

MonitorStats::MonitorStats(Time start) : start_(start), now_(start), analyzer_(this) {}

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

void MonitorStats::Feed(std::span<const std::uint8_t> chunk, Time now) {
  now_ = now;
  analyzer_.Feed(chunk);
  const std::int64_t sec = second(now);
  recentBytes_.Add(sec, static_cast<std::int64_t>(chunk.size()));
  const std::uint64_t out = outside();
  recentOutside_.Add(sec, static_cast<std::int64_t>(out) - static_cast<std::int64_t>(outsideBefore_));
  outsideBefore_ = out;
}

void MonitorStats::OnRTCMFrame(int type, std::span<const std::uint8_t>, std::uint64_t) {
  typeTiming& t = timing_[type];
  t.last = now_;
  t.recent.Add(second(now_), 1);
}

double MonitorStats::recentOutsideShare(Time now) const {
  const std::int64_t sec = second(now);
  return share(static_cast<double>(recentOutside_.Sum(sec - 9, sec)),
               static_cast<double>(recentBytes_.Sum(sec - 9, sec)));
}

bool MonitorStats::GarbageHigh(Time now) const { return recentOutsideShare(now) > kGarbageHint; }

std::vector<std::string> MonitorStats::Screen(Time now, const std::string& title) const {
  const scan::Summary& s = analyzer_.Result();
  std::vector<std::string> lines;
  lines.push_back(text::Sprintf("%s  %.0f s", title.c_str(), seconds(now - start_)));
  lines.push_back(text::Sprintf("line    %.0f B/s  %llu bytes  outside frames %.1f %% (last 10 s %.1f %%)",
                                rate(recentBytes_, now), ull(s.bytes),
                                100 * s.UnframedShare(), 100 * recentOutsideShare(now)));
  lines.push_back(text::Sprintf("        checksum failures: ALS %llu  RTCM %llu  NMEA %llu", ull(s.alsChecksumFailures),
                                ull(s.rtcmCRCFailures), ull(s.nmeaChecksumFailures)));
  if (GarbageHigh(now)) lines.push_back("        wrong baud rate? most bytes of the last 10 s fit no frame");
  if (!timing_.empty()) {
    lines.push_back("RTCM    type     count   rate/s    last");
    for (const auto& [type, t] : timing_) {
      std::string l = text::Sprintf("        %4d  %8llu  %7.2f  %5.1f s", type,
                                    ull(s.rtcmTypes[static_cast<std::size_t>(type)].count),
                                    rate(t.recent, now), seconds(now - t.last));
      const std::string_view name = scan::MessageName(type);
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
  return lines;
}

std::string MonitorStats::Line(Time now) const {
  const scan::Summary& s = analyzer_.Result();
  std::string l = text::Sprintf("%.0fs %.0f B/s outside %.1f%% bad %llu", seconds(now - start_),
                                rate(recentBytes_, now),
                                100 * recentOutsideShare(now),
                                ull(s.alsChecksumFailures + s.rtcmCRCFailures + s.nmeaChecksumFailures));
  l += " | rtcm";
  for (const auto& [type, t] : timing_) {
    l += text::Sprintf(" %d:%llu", type, ull(s.rtcmTypes[static_cast<std::size_t>(type)].count));
  }
  l += " | als";
  for (const auto& [id, n] : s.alsTypes) l += text::Sprintf(" %02X%02X:%llu", id >> 8, id & 0xFF, ull(n));
  l += " | nmea";
  for (const auto& [addr, n] : s.nmeaTypes) l += text::Sprintf(" %s:%llu", addr.c_str(), ull(n));
  if (GarbageHigh(now)) l += " | wrong baud rate?";
  return l;
}

nlohmann::json MonitorStats::Json(Time now) const {
  const scan::Summary& s = analyzer_.Result();
  nlohmann::json j;
  j["seconds"] = seconds(now - start_);
  j["bytes"] = s.bytes;
  j["outside_bytes"] = outside();
  j["outside_share"] = s.UnframedShare();
  j["wrong_baud_hint"] = GarbageHigh(now);
  j["checksum_failures"] = {{"als", s.alsChecksumFailures}, {"rtcm", s.rtcmCRCFailures},
                            {"nmea", s.nmeaChecksumFailures}};
  nlohmann::json rtcm = nlohmann::json::array();
  for (const auto& [type, t] : timing_) {
    nlohmann::json e = {{"type", type},
                        {"count", s.rtcmTypes[static_cast<std::size_t>(type)].count},
                        {"rate_per_s", rate(t.recent, now)},
                        {"seconds_since_last", seconds(now - t.last)}};
    const std::string_view name = scan::MessageName(type);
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
  j["station"] = station_.Json(s);
  return j;
}

namespace {

// The first `cols` characters of a UTF-8 line.
std::string cut(const std::string& l, std::size_t cols) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if ((static_cast<unsigned char>(l[i]) & 0xC0) == 0x80) continue;
    if (chars++ == cols) return l.substr(0, i);
  }
  return l;
}

}  // namespace

std::string ScreenPainter::Paint(const std::vector<std::string>& lines, TerminalSize window) {
  std::vector<std::string> shown = lines;
  if (window.rows > 2 && shown.size() > static_cast<std::size_t>(window.rows - 1)) {
    const std::size_t keep = static_cast<std::size_t>(window.rows - 2);
    const std::size_t more = shown.size() - keep;
    shown.resize(keep);
    shown.push_back(text::Sprintf("(%zu more lines: enlarge the window)", more));
  }
  if (window.cols > 1) {
    for (std::string& l : shown) l = cut(l, static_cast<std::size_t>(window.cols - 1));
  }
  std::string s;
  // Back to the first line of the previous screen; lines it had beyond the
  // new one are cleared below.
  if (shown_ > 0) s += text::Sprintf("\x1b[%zuA\r", shown_);
  for (const std::string& l : shown) s += l + "\x1b[K\n";
  s += "\x1b[J";
  shown_ = shown.size();
  return s;
}

int ParseMonitorArgs(const std::vector<std::string>& args, const IO& io, MonitorConfig* cfg) {
  std::string dur;
  Options opts("monitor", "-d DEV [options]",
               "Shows what the receiver sends: per RTCM 3 type the count, the rate over the last\n"
               "10 s and the seconds since the last frame; ALS packets per group/sub; NMEA\n"
               "sentence types; the line's bytes per second, checksum failures and bytes outside\n"
               "any frame; the station and its satellites. A terminal is redrawn once a second;\n"
               "a pipe gets one line a second (none with -json). Ctrl+C or the end of -for\n"
               "prints a final summary.\n");
  AddPortFlags(opts, &cfg->port);
  opts.String(&dur, "for", "DUR", "stop after DUR (e.g. 30s); default: until Ctrl+C");
  opts.Bool(&cfg->json, "json", "print the final summary as one JSON document");
  opts.String(&cfg->raw, "raw", "FILE", "record every received byte to FILE, for orvtool scan");
  std::vector<std::string> pos;
  if (int st = opts.Parse(args, pos, io); st >= 0) return st;
  if (errs::Error err = CheckPortFlags(&cfg->port)) return opts.UsageError(err.Message(), io);
  if (!pos.empty()) return opts.UsageError("unexpected argument \"" + pos[0] + "\"", io);
  if (!dur.empty()) {
    auto [d, err] = DurationFlag("for", dur);
    if (err) return opts.UsageError(err.Message(), io);
    if (d <= std::chrono::nanoseconds::zero()) return opts.UsageError("-for must be positive", io);
    cfg->duration = d;
  }
  return -1;
}

int cmdMonitor(const std::vector<std::string>& args) {
  MonitorConfig cfg;
  const IO io = Stdio();
  if (int st = ParseMonitorArgs(args, io, &cfg); st >= 0) return st;
  return RunMonitor(cfg, LiveEnv{}, PrepareDisplay());
}

int RunMonitor(const MonitorConfig& cfg, const LiveEnv& env, Display display) {
  std::ostream& out = OutOf(env);
  stop::Source src;
  if (env.captureSignals) src = stop::Source::WithSignals().first;
  const stop::Token tok = src.GetToken();

  std::ofstream raw;
  if (!cfg.raw.empty()) {
    errno = 0;
    raw.open(std::filesystem::path(reinterpret_cast<const char8_t*>(cfg.raw.c_str())),
             std::ios::binary | std::ios::trunc);
    if (!raw) {
      const int e = errno != 0 ? errno : EACCES;
      out << "failed to open raw file: open " + cfg.raw + ": " + errs::FromErrno(e).Message() + "\n" << std::flush;
      return 1;
    }
  }
  auto [port, openErr] = LivePort::Open(PortOptions(cfg.port), env.open, tok);
  if (openErr) {
    out << openErr.Message() + "\n" << std::flush;
    return 1;
  }
  const std::string title =
      text::Sprintf("monitor %s @ %lld", cfg.port.device.c_str(), static_cast<long long>(cfg.port.baud));

  const LiveClock::time_point start = env.now();
  const LiveClock::time_point end =
      cfg.duration > std::chrono::nanoseconds::zero()
          ? start + std::chrono::duration_cast<LiveClock::duration>(cfg.duration)
          : LiveClock::time_point::max();
  MonitorStats stats(start);
  ScreenPainter painter;
  LiveClock::time_point nextTick = start + std::chrono::seconds(1);
  std::array<std::uint8_t, 4096> buf{};
  int status = 0;

  for (;;) {
    std::size_t n = 0;
    errs::Error err = port->ReadUntil(std::min(nextTick, end), buf, n);
    const LiveClock::time_point now = env.now();
    if (err) {
      if (!tok.Cancelled()) {
        out << "serial read error: " + err.Message() + "\n" << std::flush;
        status = 1;
      }
      break;
    }
    if (n > 0) {
      const std::span<const std::uint8_t> chunk(buf.data(), n);
      if (raw.is_open()) {
        raw.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        raw.flush();
      }
      stats.Feed(chunk, now);
    }
    if (now >= nextTick) {
      if (display == Display::Screen) {
        out << painter.Paint(stats.Screen(now, title), StdoutSize()) << std::flush;
      } else if (!cfg.json) {
        out << stats.Line(now) + "\n" << std::flush;
      }
      // A late wake-up skips the seconds it missed rather than catching up.
      while (nextTick <= now) nextTick += std::chrono::seconds(1);
    }
    if (now >= end) break;
  }
  port->Close();
  src.Release();
  if (raw.is_open() && !raw.good()) {
    out << "failed to write raw file " + cfg.raw + "\n" << std::flush;
    status = 1;
  }

  const LiveClock::time_point now = env.now();
  if (cfg.json) {
    nlohmann::json j = stats.Json(now);
    j["device"] = cfg.port.device;
    j["baud"] = cfg.port.baud;
    out << j.dump(2) + "\n" << std::flush;
  } else if (display == Display::Screen) {
    out << painter.Paint(stats.Screen(now, title + "  (final)")) << std::flush;
  } else {
    std::string s;
    for (const std::string& l : stats.Screen(now, title + "  (final)")) s += l + "\n";
    out << s << std::flush;
  }
  return status;
}

}  // namespace orvtool
