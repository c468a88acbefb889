#include "cmd/orvtool/send.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <sstream>

#include "cmd/orvtool/batch.h"
#include "cmd/orvtool/fleet.h"
#include "cmd/orvtool/send_report.h"
#include "cmd/orvtool/station.h"
#include "internal/als/groupsub.h"
#include "internal/als/wire.h"
#include "internal/cmdfile/cmdfile.h"
#include "internal/fsys/file.h"
#include "internal/rtcm/parser.h"
#include "internal/scan/analyzer.h"
#include "internal/serialports/select.h"
#include "internal/sha256/sha256.h"
#include "internal/text/duration.h"
#include "internal/text/format.h"

namespace orvtool {
namespace {

constexpr std::uint8_t kAnswerGroup = als::kAckGroup;
using als::kAckSub;
using als::kNakSub;

long long millis(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d + std::chrono::microseconds(500)).count();
}

std::string tries(int n) { return n == 1 ? "1 try" : std::to_string(n) + " tries"; }

// "1 command", "2 commands".
std::string counted(std::size_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

std::string lineList(const std::vector<int>& lines) {
  if (lines.empty()) return "";
  std::string s = lines.size() == 1 ? " (line " : " (lines ";
  for (std::size_t i = 0; i < lines.size(); ++i) s += (i ? ", " : "") + std::to_string(lines[i]);
  return s + ")";
}

}  // namespace

SendPlan PlanFromText(std::string_view text) {
  SendPlan plan;
  std::vector<std::string> comments;
  // The loader's own line loop: it has already accepted the file.
  cmdfile::ForEachLine(
      [&text](char* buf, std::size_t n, errs::Error&) -> std::size_t {
        n = std::min(n, text.size());
        std::copy_n(text.data(), n, buf);
        text.remove_prefix(n);
        return n;
      },
      [&](const cmdfile::Line& line) {
        if (line.kind == cmdfile::Line::Kind::kComment && !line.comment.empty()) {
          comments.emplace_back(line.comment);
        } else if (line.kind == cmdfile::Line::Kind::kCommand && !line.err && !line.command.empty()) {
          plan.items.push_back(SendItem{static_cast<int>(line.number), std::move(comments), line.command});
          comments.clear();
        }
        return true;
      });
  plan.trailingComments = std::move(comments);
  return plan;
}

std::pair<SendPlan, errs::Error> LoadSendPlan(const std::string& path) {
  auto [file, openErr] = fsys::InputFile::Open(path);
  if (openErr) return {SendPlan{}, errs::Error::Wrap("open command file", openErr)};
  // The loader judges the bytes as they pass and keeps a copy for the plan: a
  // pipe cannot be read a second time.
  std::string text;
  sha256::Hasher digest;
  std::ostringstream discard;
  auto [cmds, err] = cmdfile::LoadFrom(
      [&f = *file, &text, &digest](char* buf, std::size_t n, errs::Error& readErr) -> std::size_t {
        auto [got, e] = f.Read(buf, n);
        readErr = e;
        text.append(buf, got);
        digest.Update(std::string_view(buf, got));
        return got;
      },
      discard);
  if (err) return {SendPlan{}, err};
  SendPlan plan = PlanFromText(text);
  plan.sha256 = sha256::Hex(digest.Final());
  return {std::move(plan), errs::Error()};
}

SendTrace::SendTrace(SendPlan plan, SendSettings s, std::ostream& out, RtcmWatch* watch)
    : plan_(std::move(plan)),
      s_(s),
      out_(out),
      watch_(watch),
      results_(plan_.items.size(), Result::None),
      triesOf_(plan_.items.size(), 0),
      decidedAt_(plan_.items.size()),
      lastWrite_(plan_.items.size()) {}

std::span<const std::uint8_t> SendTrace::CurrentBytes() const {
  if (cur_ >= plan_.items.size()) return {};
  return plan_.items[cur_].bytes;
}

std::string SendTrace::lineHead(const SendItem& it) const {
  const auto& b = it.bytes;
  const std::string id = b.size() >= 4 ? als::GroupSubText(b[2], b[3]) : "-- --";
  return text::Sprintf("line %-3d %s  %s  ", it.line, id.c_str(), counted(b.size(), "byte").c_str());
}

void SendTrace::Begin(Time now) {
  cur_ = 0;
  if (plan_.items.empty()) {
    finish();
    return;
  }
  startItem(now);
}

void SendTrace::startItem(Time) {
  const SendItem& it = plan_.items[cur_];
  std::string text;
  for (const std::string& c : it.comments) text += c + "\n";
  if (!text.empty()) out_ << text << std::flush;
  tries_ = 0;
  phase_ = Phase::Answer;
  action_ = Action::Write;
}

void SendTrace::Written(Time now) {
  ++tries_;
  triesOf_[cur_] = tries_;
  writtenAt_ = now;
  lastWrite_[cur_] = now;
  deadline_ = now + std::chrono::duration_cast<LiveClock::duration>(s_.timeout);
  owed_.push_back(Owed{cur_, tries_, now, deadline_});
  action_ = Action::Wait;
}

void SendTrace::Expired(Time now) {
  switch (phase_) {
    case Phase::Answer:
      if (tries_ <= s_.retries) {
        action_ = Action::Write;
        return;
      }
      finishItem(Result::Unanswered, now);
      return;
    case Phase::Pause:
      ++cur_;
      startItem(now);
      return;
    case Phase::Linger:
      afterLast(now);
      return;
    case Phase::Watch:
      finish();
      return;
    default:
      return;
  }
}

void SendTrace::OnAls(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload, Time now) {
  // Bytes read with the answer that ended the run belong to no report.
  if (phase_ == Phase::Done) return;
  const bool answer = group == kAnswerGroup && payload.size() >= 2 && (sub == kAckSub || sub == kNakSub);
  if (answer) {
    const auto named = std::find_if(owed_.begin(), owed_.end(), [&](const Owed& o) {
      const auto& b = plan_.items[o.item].bytes;
      return b.size() >= 4 && payload[0] == b[2] && payload[1] == b[3];
    });
    if (named != owed_.end()) {
      const Owed o = *named;
      owed_.erase(named);
      if (o.item == cur_ && phase_ == Phase::Answer) {
        finishItem(sub == kAckSub ? Result::Ack : Result::Nak, now);
      } else {
        showLate(o, sub == kAckSub, now);
      }
      return;
    }
  }
  std::string line = text::Sprintf("    ALS %02X %02X  %s", group, sub, counted(payload.size(), "byte").c_str());
  if (answer) line += text::Sprintf("  %s of %02X %02X", sub == kAckSub ? "ACK" : "NAK", payload[0], payload[1]);
  out_ << line + "\n" << std::flush;
}

// An answer to a write whose command is already decided, or whose time-out
// has passed: it never decides another command, but a refusal stands.
void SendTrace::showLate(const Owed& o, bool ack, Time now) {
  std::string line = lineHead(plan_.items[o.item]) + (now > o.deadline ? "late " : "another ") + (ack ? "ACK" : "NAK") +
                     text::Sprintf("  %lld ms", millis(now - o.writtenAt));
  const int written = triesOf_[o.item];
  if (written > 1) line += text::Sprintf(" (try %d of %d)", o.attempt, written);
  const bool refused = !ack && results_[o.item] != Result::Nak;
  if (refused) {
    results_[o.item] = Result::Nak;
    line += ": refused";
  }
  out_ << line + "\n" << std::flush;
  if (phase_ == Phase::Linger || (refused && phase_ == Phase::Pause && !s_.keepGoing)) afterLast(now);
}

void SendTrace::OnRtcm(int type, std::span<const std::uint8_t> payload) {
  if (watch_ == nullptr || s_.watch <= std::chrono::nanoseconds::zero() || phase_ == Phase::Done) return;
  const std::string line = watch_->OnFrame(type, payload);
  if (line.empty()) return;
  out_ << (phase_ == Phase::Watch ? "" : "    ") + line + "\n" << std::flush;
}

void SendTrace::finishItem(Result r, Time now) {
  results_[cur_] = r;
  decidedAt_[cur_] = now;
  const SendItem& it = plan_.items[cur_];
  std::string line = lineHead(it);
  const std::string took = text::Sprintf("%lld ms", millis(now - writtenAt_));
  const std::string retried = tries_ > 1 ? " (" + tries(tries_) + ")" : "";
  switch (r) {
    case Result::Ack:
      line += "ACK  " + took + retried;
      break;
    case Result::Nak:
      line += "NAK  " + took + retried;
      break;
    default:
      line += "no answer after " + text::FormatDuration(s_.timeout) + " (" + tries(tries_) + ")";
      break;
  }
  out_ << line + "\n" << std::flush;
  advance(now);
}

void SendTrace::advance(Time now) {
  // A late refusal of an earlier command stops the run too.
  if (failed() && !s_.keepGoing) {
    finish();
    return;
  }
  if (cur_ + 1 < plan_.items.size()) {
    if (s_.interval > std::chrono::nanoseconds::zero()) {
      phase_ = Phase::Pause;
      action_ = Action::Wait;
      deadline_ = now + std::chrono::duration_cast<LiveClock::duration>(s_.interval);
      return;
    }
    ++cur_;
    startItem(now);
    return;
  }
  afterLast(now);
}

void SendTrace::afterLast(Time now) {
  if (failed() && !s_.keepGoing) {
    finish();
    return;
  }
  Time until = now;
  if (AllAcknowledged()) {
    for (const Owed& o : owed_) until = std::max(until, o.deadline);
  }
  if (until > now) {
    phase_ = Phase::Linger;
    action_ = Action::Wait;
    deadline_ = until;
    return;
  }
  if (s_.watch > std::chrono::nanoseconds::zero()) {
    phase_ = Phase::Watch;
    action_ = Action::Wait;
    deadline_ = now + std::chrono::duration_cast<LiveClock::duration>(s_.watch);
    out_ << "watching for " + text::FormatDuration(s_.watch) + "\n" << std::flush;
    return;
  }
  finish();
}

void SendTrace::finish() {
  std::string text;
  const bool allSent = !plan_.items.empty() && results_.back() != Result::None;
  if (allSent) {
    for (const std::string& c : plan_.trailingComments) text += c + "\n";
  }
  if (phase_ == Phase::Watch && watch_ != nullptr) {
    for (const std::string& l : watch_->Summary()) text += l + "\n";
  }
  text += Summary() + "\n";
  out_ << text << std::flush;
  phase_ = Phase::Done;
  action_ = Action::Done;
}

void SendTrace::Interrupt(Time now) {
  if (phase_ == Phase::Done) return;
  std::string text;
  if (phase_ == Phase::Answer && tries_ > 0) {
    results_[cur_] = Result::Unanswered;
    decidedAt_[cur_] = now;
    interrupted_ = cur_;
    text += lineHead(plan_.items[cur_]) +
            text::Sprintf("interrupted after %lld ms (%s)\n", millis(now - writtenAt_), tries(tries_).c_str());
  }
  text += "interrupted\n" + Summary() + "\n";
  out_ << text << std::flush;
  phase_ = Phase::Done;
  action_ = Action::Done;
}

void SendTrace::Abort(const std::string& why) {
  if (phase_ == Phase::Done) return;
  std::string text;
  if (phase_ == Phase::Answer) {
    results_[cur_] = Result::Unanswered;
    text += lineHead(plan_.items[cur_]);
  }
  text += why + "\n";
  text += Summary() + "\n";
  out_ << text << std::flush;
  phase_ = Phase::Done;
  action_ = Action::Done;
}

bool SendTrace::Lost(Time now) {
  if (phase_ == Phase::Done) return false;
  if (AllAcknowledged()) {
    out_ << "device went away after the last acknowledgement: restarting?\n" << std::flush;
    // A retry's answer still owed cannot come from a device that is gone.
    if (phase_ == Phase::Linger) {
      owed_.clear();
      afterLast(now);
    }
    return phase_ == Phase::Watch;
  }
  std::string text;
  if (phase_ == Phase::Answer && tries_ > 0) {
    results_[cur_] = Result::Unanswered;
    decidedAt_[cur_] = now;
    lostItem_ = cur_;
    text = lineHead(plan_.items[cur_]) + "device lost before an answer\n";
  } else if (phase_ == Phase::Answer || (phase_ == Phase::Pause && cur_ + 1 < plan_.items.size())) {
    const std::size_t next = phase_ == Phase::Answer ? cur_ : cur_ + 1;
    text = text::Sprintf("device lost before line %d was sent\n", plan_.items[next].line);
  } else {
    text = "device lost\n";
  }
  out_ << text << std::flush;
  // Unanswered or unsent commands fail the run even with -keep-going.
  finish();
  return false;
}

std::string SendTrace::Summary() const {
  int acks = 0, notSent = 0;
  std::vector<int> naks, silent;
  for (std::size_t i = 0; i < results_.size(); ++i) {
    switch (results_[i]) {
      case Result::Ack:
        ++acks;
        break;
      case Result::Nak:
        naks.push_back(plan_.items[i].line);
        break;
      case Result::Unanswered:
        silent.push_back(plan_.items[i].line);
        break;
      case Result::None:
        ++notSent;
        break;
    }
  }
  std::string s = text::Sprintf("%s: %d ACK, %zu NAK%s, %zu unanswered%s", counted(results_.size(), "command").c_str(),
                                acks, naks.size(), lineList(naks).c_str(), silent.size(), lineList(silent).c_str());
  if (notSent > 0) s += text::Sprintf(", %d not sent", notSent);
  return s;
}

std::vector<CommandOutcome> SendTrace::Outcomes() const {
  std::vector<CommandOutcome> outs;
  for (std::size_t i = 0; i < plan_.items.size(); ++i) {
    const auto& b = plan_.items[i].bytes;
    CommandOutcome o;
    o.line = plan_.items[i].line;
    if (b.size() >= 4) {
      o.group = b[2];
      o.sub = b[3];
    }
    switch (results_[i]) {
      case Result::Ack:
        o.answer = "ACK";
        break;
      case Result::Nak:
        o.answer = "NAK";
        break;
      case Result::Unanswered:
        o.answer = i == lostItem_ ? "device lost" : i == interrupted_ ? "interrupted" : "no answer";
        break;
      case Result::None:
        o.answer = "not sent";
        break;
    }
    if (results_[i] != Result::None) {
      o.at = decidedAt_[i];
      o.took = decidedAt_[i] - lastWrite_[i];
    }
    outs.push_back(std::move(o));
  }
  return outs;
}

bool SendTrace::failed() const {
  return std::any_of(results_.begin(), results_.end(),
                     [](Result r) { return r == Result::Nak || r == Result::Unanswered; });
}

bool SendTrace::AllAcknowledged() const {
  for (Result r : results_) {
    if (r != Result::Ack) return false;
  }
  return !results_.empty();
}

namespace {

// Names each RTCM type once and closes with the station, from the analyser
// of `scan`.
class analyzerWatch final : public RtcmWatch {
 public:
  StationTracker tracker;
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
  void OnALSPacket(const als::Packet& p) override { t_.OnAls(p.group, p.sub, p.payload, now); }
  void OnRTCMFrame(int type, std::span<const std::uint8_t> frame, std::uint64_t) override {
    t_.OnRtcm(type, rtcm::FramePayload(frame));
  }
  void OnMSMHeader(const rtcm::MSMHeader& h) override { w_.tracker.OnMSM(h); }

 private:
  SendTrace& t_;
  analyzerWatch& w_;
};

}  // namespace

int ParseSendArgs(const std::vector<std::string>& args, const Env& env, SendConfig* cfg) {
  constexpr std::int64_t kMaxMillis = 24LL * 3600 * 1000;
  std::int64_t interval = 100, timeout = 1000, retries = 0;
  CommandFlags flags("send", "-d DEV [-d DEV ...] [options] FILE",
                     "Writes the commands of FILE to the receiver one at a time, waits for the answer\n"
                     "that names each (ALS group 05: sub 01 ACK, sub 00 NAK) and prints one line per\n"
                     "command with its file line. Stops at the first refusal or unanswered command\n"
                     "unless -keep-going. Exit status 0 only when every command was acknowledged.\n"
                     "With several devices each is configured at the same time, shown as one row on a\n"
                     "terminal; exit status 0 only when every device was configured.\n");
  AddPortFlags(flags, &cfg->port, &cfg->devices);
  flags.Int(&interval, "i", "MS", "pause after each answer in milliseconds (default 100)", 0, kMaxMillis);
  flags.Int(&timeout, "timeout", "MS", "wait for each answer in milliseconds (default 1000)", 1, kMaxMillis);
  flags.Int(&retries, "retries", "N", "write an unanswered command again up to N times (default 0)", 0, 1000);
  flags.Bool(&cfg->settings.keepGoing, "keep-going", "go on after a refused or unanswered command");
  flags.Wait(&cfg->settings.watch, "watch", "DUR",
             "after the last command, show RTCM types and the station for DUR (e.g. 10s)");
  flags.Int(&cfg->jobs, "jobs", "N", "with several -d, configure at most N receivers at once (default: all)", 1,
            100000);
  std::string fleet;
  flags.String(&fleet, "devices", "FILE",
               "also configure each device listed in FILE: one a line, an optional name after it, # comments");
  flags.String(&cfg->report, "report", "FILE", "write what was done on each device to FILE (.json or .csv)");
  std::optional<std::string> expect;  // an empty value is an error, not "no rules"
  flags.String(&expect, "expect", "RULES",
               "judge the -watch period by RULES, e.g. 1005@10s,1077@1s (see the manual); status 1 if one fails");
  std::vector<std::string> pos;
  if (int st = flags.Parse(args, pos, env); st >= 0) return st;
  if (!fleet.empty()) {
    auto [listed, err] = LoadFleet(fleet);
    if (err) return flags.UsageError("-devices: " + err.Message(), env);
    for (FleetDevice& d : listed) {
      cfg->devices.push_back(d.device);
      if (!d.name.empty()) cfg->names[d.device] = d.name;
    }
  }
  if (!cfg->devices.empty()) cfg->port.device = cfg->devices.front();
  if (errs::Error err = CheckPortFlags(cfg->port)) return flags.UsageError(err.Message(), env);
  for (const std::string& d : cfg->devices) {
    if (errs::Error err = CheckDevice(d, cfg->port)) return flags.UsageError(err.Message(), env);
  }
  if (expect) {
    if (cfg->settings.watch <= std::chrono::nanoseconds::zero())
      return flags.UsageError("-expect needs -watch DUR", env);
    auto [rules, err] = ParseExpectations(*expect);
    if (err) return flags.UsageError("-expect: " + err.Message(), env);
    cfg->expect = std::move(rules);
  }
  if (pos.size() != 1) return flags.UsageError("one command file is required", env);
  if (!cfg->report.empty() && !ReportFormatOf(cfg->report)) {
    return flags.UsageError("-report: the file name must end in .json or .csv", env);
  }
  cfg->file = pos[0];
  cfg->settings.interval = std::chrono::milliseconds(interval);
  cfg->settings.timeout = std::chrono::milliseconds(timeout);
  cfg->settings.retries = static_cast<int>(retries);
  return -1;
}

int CmdSend(const std::vector<std::string>& args, const Env& env) {
  SendConfig cfg;
  if (int st = ParseSendArgs(args, env, &cfg); st >= 0) return st;
  return RunSend(cfg, env);
}

namespace {

// A receiver that restarted after its last acknowledgement is watched again
// once it is back, while the watch time lasts.
void waitForReturn(Session& port, const SendTrace& trace, std::ostream& out) {
  const std::string& dev = port.Settings().device;
  out << "waiting for " + dev + " to come back (Ctrl+C ends)\n" << std::flush;
  const Session::Time lost = port.Now();
  if (port.Reopen(trace.Deadline(), nullptr)) {
    if (!port.Stopped()) out << dev + " did not come back within the watch time\n" << std::flush;
    return;
  }
  out << text::Sprintf("%s is back after %.1f s\n", dev.c_str(),
                       std::chrono::duration<double>(port.Now() - lost).count())
      << std::flush;
}

}  // namespace

DeviceRun SendOnPort(Session& port, SendPlan plan, const SendSettings& s, const std::vector<ExpectRule>& rules,
                     std::ostream& out, const std::function<void(std::size_t)>& onWrite) {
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
  std::unique_ptr<ExpectStream> expect;
  if (!rules.empty()) expect = std::make_unique<ExpectStream>(rules);
  auto observe = [&](std::span<const std::uint8_t> chunk, Session::Time now) {
    if (!expect) return;
    if (!expect->Begun() && trace.Watching()) expect->Begin(now);
    expect->Feed(chunk, now);
  };

  trace.Begin(port.Now());
  while (trace.Next() != SendTrace::Action::Done) {
    if (trace.Next() == SendTrace::Action::Write) {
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
      held = AllHold(run.verdicts);
      text.clear();
      for (const std::string& l : VerdictLines(run.verdicts)) text += l + "\n";
    }
    out << text << std::flush;
  }
  run.ok = run.acknowledged && !port.Stopped() && held;
  return run;
}

namespace {

// The single-device send, its output unchanged by batches and reports.
int sendOne(const SendConfig& cfg, const serialports::Port& target, SendPlan plan, const Env& env,
            const StopCapture& stops, DeviceRecord& rec) {
  std::ostream& out = env.out;
  PortFlags flags = cfg.port;
  flags.device = target.device;
  rec.port = target.device;
  if (auto it = cfg.names.find(target.device); it != cfg.names.end()) rec.name = it->second;
  rec.serial = target.serial;
  rec.usb = serialports::FormatUsbIds(target.usb);
  rec.started = env.wallNow();
  const LiveClock::time_point steadyStart = env.now();
  auto fail = [&](const std::string& why) {
    out << why + "\n" << std::flush;
    rec.error = why;
    rec.ended = env.wallNow();
    return kExitProblems;
  };
  auto [port, openErr] = Session::Open(flags, env, stops.Token());
  if (openErr) return fail(openErr.Message());
  // Answers left in the device from before (an earlier run stopped with
  // Ctrl+C, a receiver that answered early) would be taken for this run's.
  if (errs::Error err = port->DiscardInput()) {
    return fail("failed to open serial port: discard pending input: " + err.Message());
  }
  out << text::Sprintf("sending %s to %s at %lld baud: %s\n", cfg.file.c_str(), flags.device.c_str(),
                       static_cast<long long>(flags.baud), counted(plan.items.size(), "command").c_str())
      << std::flush;

  const DeviceRun run = SendOnPort(*port, std::move(plan), cfg.settings, cfg.expect, out);
  port->Close();
  KeepRun(run, stops.Requested(), steadyStart, rec);
  rec.ended = env.wallNow();
  return rec.ok ? kExitOK : kExitProblems;
}

}  // namespace

int RunSend(const SendConfig& cfg, const Env& env) {
  std::ostream& out = env.out;
  // Before the capture starts its thread: see ReserveOpenFiles. A selector
  // may select more ports; their opens grow the table as before.
  if (cfg.devices.size() > 1) {
    const std::size_t n = cfg.devices.size();
    ReserveOpenFiles(FilesNeeded(cfg.jobs > 0 ? std::min<std::size_t>(n, cfg.jobs) : n));
  }
  // Without the capture Ctrl+C still ends the command, only without its summary.
  auto [stops, sigErr] = StopCapture::Start(env);
  if (sigErr) {
    out << sigErr.Message() + "\n" << std::flush;
    return kExitProblems;
  }

  auto [plan, loadErr] = LoadSendPlan(cfg.file);
  if (loadErr) {
    out << "failed to load command file: " + loadErr.Message() + "\n" << std::flush;
    return kExitProblems;
  }
  // A report that could not be written would be found out only after every
  // receiver was configured.
  if (!cfg.report.empty()) {
    if (errs::Error err = CheckReportPath(cfg.report)) {
      out << err.Message() + ": nothing sent\n" << std::flush;
      return kExitProblems;
    }
  }
  std::vector<serialports::Port> ports;
  if (cfg.devices.size() <= 1 && !serialports::IsSelector(cfg.port.device)) {
    serialports::Port only;
    only.device = cfg.port.device;
    ports.push_back(std::move(only));
  } else {
    std::vector<std::string> dropped;
    auto [chosen, selErr] = SelectPorts(cfg.devices.empty() ? std::vector<std::string>{cfg.port.device} : cfg.devices,
                                        env, &dropped);
    if (selErr) {
      out << selErr.Message() + "\n" << std::flush;
      return kExitProblems;
    }
    for (const std::string& d : dropped) env.err << "orvtool send: " + d + "\n" << std::flush;
    ports = std::move(chosen);
  }

  if (ports.size() > 1) {
    const std::size_t atOnce = cfg.jobs > 0 ? std::min<std::size_t>(ports.size(), cfg.jobs) : ports.size();
    if (errs::Error err = EnsureOpenFiles(FilesNeeded(atOnce))) {
      out << err.Message() + "\n" << std::flush;
      return kExitProblems;
    }
  }
  SendReport report{cfg.file, plan.sha256, env.wallNow(), {}, {}, {}};
  for (const ExpectRule& r : cfg.expect) report.rules.push_back(r.text);
  int status;
  if (ports.size() == 1) {
    report.devices.resize(1);
    status = sendOne(cfg, ports.front(), std::move(plan), env, stops, report.devices.front());
  } else {
    status = RunBatch(cfg, ports, plan, env, stops, env.display(), report.devices);
  }
  report.ended = env.wallNow();
  if (!cfg.report.empty()) {
    if (errs::Error err = WriteReport(cfg.report, report)) {
      out << err.Message() + "\n" << std::flush;
      status = kExitProblems;
    }
  }
  stops.Release();
  return status;
}

}  // namespace orvtool
