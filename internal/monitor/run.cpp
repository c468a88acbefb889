/*
 * Runs one live session: a loop reads the port up to the next redraw, then hands each chunk to the
 * statistics, the expectation rules and the recording. When a read fails, the loop either ends or
 * waits for the device and carries on with the same counters. LiveRun only forwards to its inner
 * class, which holds the state. Read comes first, then Finish, which judges the rules, writes the
 * page and shows the summary; Held reports what Finish stored, so it is asked last.
 */
#include "internal/monitor/run.h"

#include <algorithm>
#include <array>
#include <utility>

#include "internal/report/htmlpage.h"
#include "internal/report/jsonout.h"
#include "internal/termview/view.h"
#include "internal/text/format.h"

namespace monitor {

using session::LiveClock;
using session::Session;
using termview::Display;
using termview::TerminalSize;

namespace {

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

class LiveRun::impl {
 public:
  impl(const MonitorConfig& cfg, Session& port, fsys::OutputFile* raw, Display display, termview::ViewWriter& view,
       std::function<TerminalSize()> windowSize, termview::Glyphs glyphs,
       std::function<scan::Latency::WallTime()> wallNow, PageWriter writePage)
      : cfg_(cfg),
        port_(port),
        raw_(raw),
        display_(display),
        view_(view),
        windowSize_(std::move(windowSize)),
        glyphs_(glyphs),
        wallNow_(std::move(wallNow)),
        writePage_(std::move(writePage)),
        title_(text::Sprintf("monitor %s @ %lld", cfg.port.device.c_str(), static_cast<long long>(cfg.port.baud))),
        start_(port.Now()),
        stats_(start_, cfg.html.empty() ? nullptr : &report_, cfg.position) {
    // Without rules expect_ stays null, and the later steps test it before use. With rules they
    // start on the same instant as the statistics.
    if (!cfg.expect.empty()) {
      expect_ = std::make_unique<expect::ExpectStream>(cfg.expect);
      expect_->Begin(start_);
    }
  }

  // False when an -expect rule failed or the page could not be written.
  bool Held() const { return expect::AllHold(verdicts_) && !pageFailed_; }

  // Returns the error that ended the run; none for the end of -for or a stop.
  errs::Error Read() {
    // A duration of zero or less sets no end: time_point::max() lies beyond what the clock
    // reaches, so the tests against `end` stay false.
    const LiveClock::time_point end = cfg_.duration > std::chrono::nanoseconds::zero()
                                          ? start_ + std::chrono::duration_cast<LiveClock::duration>(cfg_.duration)
                                          : LiveClock::time_point::max();
    LiveClock::time_point nextTick = start_ + std::chrono::seconds(1);
    std::array<std::uint8_t, 4096> buf{};
    for (;;) {
      std::size_t n = 0;
      // The deadline is the earlier of the next redraw and the end, so a silent port holds up
      // neither.
      errs::Error readErr = port_.ReadUntil(std::min(nextTick, end), buf, n);
      const LiveClock::time_point now = port_.Now();
      // What came before a loss is counted before the loss is dealt with.
      if (n > 0) {
        // The span points into buf, which the next read overwrites. A failed recording returns
        // here, ahead of a read error from the same call.
        if (errs::Error err = take(std::span<const std::uint8_t>(buf.data(), n), now)) return err;
      }
      if (readErr) {
        // Asked before the error is used: a read that fails once the run was stopped counts as a
        // normal end, even with noReconnect.
        if (port_.Stopped()) return errs::Error();
        if (cfg_.noReconnect) return errs::Error::Wrap("serial read error", readErr);
        waitForReturn(end);
        // A stop or the end of -for while the device was away ends the run as usual.
        if (port_.Stopped() || port_.Now() >= end) return errs::Error();
        continue;
      }
      // A tick due at 5 s but reached at 8.3 s gives one redraw and moves nextTick to 9 s, so the
      // beat stays on whole seconds from the start.
      if (now >= nextTick) {
        refresh(now);
        // A late wake-up skips the seconds it missed rather than catching up.
        while (nextTick <= now) nextTick += std::chrono::seconds(1);
      }
      // Tested after the chunk was taken in, so bytes that came with the last read still count.
      if (now >= end) return errs::Error();
    }
  }

  // The final view, and what the operator must know beside it.
  void Finish(const errs::Error& runErr, std::ostream& err) {
    // An existing file keeps an earlier recording: say that it is not this one.
    const bool untouched = !cfg_.raw.empty() && received_ == 0;
    // One instant serves the rules and the summary, so their times agree however long the page
    // takes to write.
    const LiveClock::time_point now = port_.Now();
    // Comes before the page and the summary, which both show the sky.
    stats_.FinishSky();
    std::string notes;
    if (untouched && !runErr) notes += "nothing was received, so " + cfg_.raw + " was not written\n";
    if (runErr) notes += runErr.Message() + "\n";
    std::string judged;
    if (expect_) {
      expect_->End(now);
      // Judged before writeReport, which puts the verdicts on the page, and kept for Held.
      verdicts_ = expect_->Judge();
      for (const std::string& l : expect::VerdictLines(verdicts_)) judged += l + "\n";
    }
    // Written before the summary is shown, so that a failure can still be told in the notes.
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
      // With JSON the notes go to err and the view gets the JSON text alone; the verdicts stand
      // under "expectations" instead of as lines.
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
    // No real count is -1, so the first call shows its second at once; after that, 3.2 s and 3.9 s
    // both give 3 and show one line.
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
    // Added whether or not the device came back, while reconnects_ counts successes: a run can end
    // with 0 reconnects and 12 s offline, which withLink still shows.
    offline_ += port_.Now() - lost;
    if (err) return;
    ++reconnects_;
    if (!cfg_.json && display_ == Display::kLines) {
      view_.Line(text::Sprintf("%s is back after %.1f s", cfg_.port.device.c_str(), seconds(port_.Now() - lost)));
    }
  }

  termview::StripView stripView() const { return {windowSize_ ? windowSize_().cols : 0, glyphs_}; }

  errs::Error writeReport() const {
    // No page asked for is a success, so pageFailed_ stays false.
    if (cfg_.html.empty()) return errs::Error();
    const std::string part = report::RenderPart({cfg_.port.device, stats_.Result(), report_,
                                                 expect_ ? &verdicts_ : nullptr, &stats_.SkyTracks(),
                                                 stats_.SkyColours(), &stats_.Latency()});
    return writePage_(cfg_.html, report::RenderPage(title_, std::span<const std::string>(&part, 1)));
  }

  // The screen with the device's absences, once there were any.
  std::vector<std::string> withLink(std::vector<std::string> lines) const {
    if (reconnects_ > 0 || offline_ > LiveClock::duration::zero()) {
      lines.push_back(text::Sprintf("link    reconnects %llu  offline %.1f s", ull(reconnects_), seconds(offline_)));
    }
    return lines;
  }

  errs::Error take(std::span<const std::uint8_t> chunk, LiveClock::time_point now) {
    // Read once per chunk, so the statistics and the rules go by the same arrival time.
    const scan::Latency::WallTime wall = wallNow_();
    stats_.Feed(chunk, now, wall);
    if (expect_) expect_->Feed(chunk, now, wall);
    // Counted with or without a recording, and before the write, so a chunk that fails to be
    // written is still in the totals.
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

  // The configuration, port, recording and view belong to the caller and must outlive this object.
  const MonitorConfig& cfg_;
  Session& port_;
  fsys::OutputFile* raw_;
  const Display display_;
  termview::ViewWriter& view_;
  const std::function<TerminalSize()> windowSize_;
  const termview::Glyphs glyphs_;
  const std::function<scan::Latency::WallTime()> wallNow_;
  const PageWriter writePage_;
  const std::string title_;
  const LiveClock::time_point start_;
  report::Timeline report_ = report::Timeline::ForWallClock();  // fed only with -html
  // Built after start_ and report_, which its constructor is given, and destroyed before the
  // timeline it points to: keep this order.
  MonitorStats stats_;
  std::unique_ptr<expect::ExpectStream> expect_;  // with -expect
  std::vector<expect::Verdict> verdicts_;
  bool pageFailed_ = false;
  std::uint64_t received_ = 0;
  std::uint64_t reconnects_ = 0;
  LiveClock::duration offline_{};
};

LiveRun::LiveRun(const MonitorConfig& cfg, session::Session& port, fsys::OutputFile* raw, termview::Display display,
                 termview::ViewWriter& view, std::function<termview::TerminalSize()> windowSize,
                 termview::Glyphs glyphs, std::function<scan::Latency::WallTime()> wallNow, PageWriter writePage)
    : impl_(std::make_unique<impl>(cfg, port, raw, display, view, std::move(windowSize), glyphs, std::move(wallNow),
                                   std::move(writePage))) {}

// Defined here because unique_ptr can delete impl only where that class is complete.
LiveRun::~LiveRun() = default;

bool LiveRun::Held() const { return impl_->Held(); }

errs::Error LiveRun::Read() { return impl_->Read(); }

void LiveRun::Finish(const errs::Error& runErr, std::ostream& err) { impl_->Finish(runErr, err); }

}  // namespace monitor
