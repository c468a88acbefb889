#include "internal/sendrun/device.h"

#include <array>
#include <bitset>
#include <memory>

#include "internal/report/station.h"
#include "internal/rtcm/parser.h"
#include "internal/scan/analyzer.h"
#include "internal/serialports/identity.h"
#include "internal/text/format.h"

namespace sendrun {

namespace {

// Names each RTCM type once and closes with the station, from the analyser
// of `scan`.
class analyzerWatch final : public RTCMWatch {
 public:
  report::StationTracker tracker;
  const scan::Analyzer* analyzer = nullptr;  // set once the analyser exists

  std::string OnFrame(int type, std::span<const std::uint8_t>) override {
    if (type < 0 || type >= static_cast<int>(seen_.size()) || seen_[static_cast<std::size_t>(type)]) return "";
    seen_[static_cast<std::size_t>(type)] = true;
    const std::string_view name = rtcm::MessageName(type);
    return text::Sprintf("RTCM %d", type) + (name.empty() ? "" : "  " + std::string(name));
  }
  std::vector<std::string> Summary() const override {
    std::vector<std::string> lines;
    if (analyzer != nullptr) lines = tracker.Lines(analyzer->Result());
    if (lines.empty()) lines.push_back("no station messages");
    return lines;
  }

 private:
  std::bitset<4096> seen_;
};

// Hands the analyser's packets to the trace with the time of the read.
class traceListener final : public scan::Listener {
 public:
  traceListener(SendTrace& t, analyzerWatch& w) : t_(t), w_(w) {}
  SendTrace::Time now{};
  void OnALSPacket(const als::Packet& p) override { t_.OnALS(p.group, p.sub, p.payload, now); }
  void OnRTCMFrame(int type, std::span<const std::uint8_t> frame, std::uint64_t) override {
    t_.OnRTCM(type, rtcm::FramePayload(frame));
  }
  void OnMSMHeader(const rtcm::MSMHeader& h) override { w_.tracker.OnMSM(h); }

 private:
  SendTrace& t_;
  analyzerWatch& w_;
};

}  // namespace

namespace {

// A receiver that restarted after its last acknowledgement is watched again
// once it is back, while the watch time lasts.
void waitForReturn(session::Session& port, const SendTrace& trace, std::ostream& out) {
  const std::string& dev = port.Settings().device;
  out << "waiting for " + dev + " to come back (Ctrl+C ends)\n" << std::flush;
  const session::Session::Time lost = port.Now();
  if (port.Reopen(trace.Deadline(), nullptr)) {
    if (!port.Stopped()) out << dev + " did not come back within the watch time\n" << std::flush;
    return;
  }
  out << text::Sprintf("%s is back after %.1f s\n", dev.c_str(),
                       std::chrono::duration<double>(port.Now() - lost).count())
      << std::flush;
}

}  // namespace

DeviceRun SendOnPort(session::Session& port, SendPlan plan, const SendSettings& s,
                     const std::vector<expect::ExpectRule>& rules, std::ostream& out,
                     const std::function<void(std::size_t)>& onWrite) {
  // The analyser calls the listener, which feeds the trace, whose watch
  // reads the analyser: the last link is made once all exist.
  analyzerWatch watch;
  SendTrace trace(std::move(plan), s, out, &watch);
  traceListener listener(trace, watch);
  scan::Analyzer analyzer(&listener);
  watch.analyzer = &analyzer;
  std::array<std::uint8_t, 4096> buf{};
  // The expectations judge the watch period only, from their own analyser fed
  // from the start, so a frame cut by the last answer is still whole.
  std::unique_ptr<expect::ExpectStream> expect;
  if (!rules.empty()) expect = std::make_unique<expect::ExpectStream>(rules);
  auto observe = [&](std::span<const std::uint8_t> chunk, session::Session::Time now) {
    if (!expect) return;
    if (!expect->Begun() && trace.Watching()) expect->Begin(now);
    expect->Feed(chunk, now);
  };

  trace.Begin(port.Now());
  while (trace.Next() != SendTrace::Action::kDone) {
    if (trace.Next() == SendTrace::Action::kWrite) {
      if (onWrite) onWrite(trace.CurrentIndex());
      if (errs::Error err = port.Write(trace.CurrentBytes())) {
        if (port.Stopped()) {
          trace.Interrupt(port.Now());
        } else {
          trace.Abort("write failed: " + err.Message());
        }
        break;
      }
      trace.Written(port.Now());
      continue;
    }
    std::size_t n = 0;
    errs::Error err = port.ReadUntil(trace.Deadline(), buf, n);
    listener.now = port.Now();
    // An answer read just before the device went away still counts.
    if (n > 0) analyzer.Feed(std::span<const std::uint8_t>(buf.data(), n));
    observe(std::span<const std::uint8_t>(buf.data(), n), listener.now);
    if (err) {
      if (port.Stopped()) {
        trace.Interrupt(listener.now);
        break;
      }
      if (!trace.Lost(listener.now)) break;
      waitForReturn(port, trace, out);
      if (port.Stopped()) {
        trace.Interrupt(port.Now());
        break;
      }
      continue;
    }
    if (n == 0 && listener.now >= trace.Deadline()) {
      trace.Expired(listener.now);
      observe({}, listener.now);
    }
  }
  DeviceRun run;
  run.acknowledged = trace.AllAcknowledged();
  run.commands = trace.Outcomes();
  bool held = true;
  if (expect) {
    std::string text = std::string(kNotJudged) + "\n";
    run.judged = expect->Begun();
    held = run.judged;
    if (run.judged) {
      expect->End(port.Now());
      run.verdicts = expect->Judge();
      held = expect::AllHold(run.verdicts);
      text.clear();
      for (const std::string& l : expect::VerdictLines(run.verdicts)) text += l + "\n";
    }
    out << text << std::flush;
  }
  run.ok = run.acknowledged && !port.Stopped() && held;
  return run;
}

void KeepRun(const DeviceRun& run, bool stopped, SendClock::time_point steadyStart, DeviceRecord& rec) {
  rec.ok = run.ok && !stopped;
  rec.configured = run.acknowledged;
  rec.commands = ReportCommands(run.commands, steadyStart, rec.started);
  rec.judged = run.judged;
  rec.verdicts = run.verdicts;
  if (!rec.ok && stopped) rec.error = "interrupted";
}

DeviceRecord RunDevice(const DeviceJob& job, const serialports::Port& port, const SendPlan& plan,
                       const DeviceShow& show, std::ostream& out) {
  DeviceRecord rec;
  rec.port = port.device;
  if (auto it = job.names.find(port.device); it != job.names.end()) rec.name = it->second;
  rec.serial = port.serial;
  rec.usb = serialports::FormatUSBIds(port.usb);
  rec.started = job.wallNow();
  const SendClock::time_point steadyStart = job.now();
  auto fail = [&](std::string why) {
    out << why + "\n" << std::flush;
    rec.error = std::move(why);
    rec.ended = job.wallNow();
    return rec;
  };
  if (show.skipWhenStopped && job.stopped()) return fail("not started: interrupted");
  auto [session, openErr] = job.open(port.device);
  if (openErr) return fail(openErr.Message());
  // Answers left in the device from before (an earlier run stopped with
  // Ctrl+C, a receiver that answered early) would be taken for this run's.
  if (errs::Error err = session->DiscardInput()) {
    return fail("failed to open serial port: discard pending input: " + err.Message());
  }
  out << show.opened + "\n" << std::flush;
  const DeviceRun run = SendOnPort(*session, plan, job.settings, job.expect, out, show.onWrite);
  session->Close();
  KeepRun(run, job.stopped(), steadyStart, rec);
  rec.ended = job.wallNow();
  return rec;
}

}  // namespace sendrun
