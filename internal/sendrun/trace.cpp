/*
 * Loads a command file into a plan and runs the state machine that sends it, without touching a
 * port itself. The caller follows Next(): it writes CurrentBytes() and reports Written, or reads
 * until Deadline(), feeding packets to OnALS and OnRTCM, and then calls Expired. Each decided
 * command passes through finishItem and advance to the next one, and the last through afterLast to
 * an optional linger and watch before finish prints the summary. Results are kept per command
 * under the plan's index, and Summary and Outcomes read them from there.
 */
#include "internal/sendrun/trace.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "internal/als/answer.h"
#include "internal/als/groupsub.h"
#include "internal/cmdfile/cmdfile.h"
#include "internal/fsys/file.h"
#include "internal/sha256/sha256.h"
#include "internal/text/duration.h"
#include "internal/text/format.h"

namespace sendrun {
namespace {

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

long long RoundedMillis(std::chrono::nanoseconds d) {
  // The cast cuts off the fraction, so half a millisecond is added first: 1.5 ms becomes 2 and 1.4
  // ms stays 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(d + std::chrono::microseconds(500)).count();
}

SendPlan PlanFromText(std::string_view text) {
  SendPlan plan;
  std::vector<std::string> comments;
  // The loader's own line loop: it has already accepted the file.
  cmdfile::ForEachLine(
      [&text](char* buf, std::size_t n, errs::Error&) -> std::size_t {
        n = std::min(n, text.size());
        std::copy_n(text.data(), n, buf);
        // text is this function's own view, so taking bytes off its front serves as the read
        // position. Once it is used up, n is 0.
        text.remove_prefix(n);
        return n;
      },
      [&](const cmdfile::Line& line) {
        if (line.kind == cmdfile::Line::Kind::kComment && !line.comment.empty()) {
          comments.emplace_back(line.comment);
        } else if (line.kind == cmdfile::Line::Kind::kCommand && !line.err && !line.command.empty()) {
          // Comments gathered so far go to this command. A skipped line does not clear them, so
          // they wait for the next command that is accepted, or end up as trailing comments.
          plan.items.push_back(SendItem{static_cast<int>(line.number), std::move(comments), line.command});
          // A moved-from vector has no promised content; clear makes it surely empty for the next
          // command.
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
        // Exactly the bytes handed to the loader are kept and hashed, including those that arrive
        // together with a read error, so plan and digest describe the same input.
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

// The vectors are sized from plan_, not from the parameter, which has been moved from by then;
// this relies on plan_ being declared before them. out and watch are not owned and must outlive
// the trace.
SendTrace::SendTrace(SendPlan plan, SendSettings s, std::ostream& out, RTCMWatch* watch)
    : plan_(std::move(plan)),
      s_(s),
      out_(out),
      watch_(watch),
      results_(plan_.items.size(), Result::kNone),
      triesOf_(plan_.items.size(), 0),
      decidedAt_(plan_.items.size()),
      lastWrite_(plan_.items.size()) {}

std::span<const std::uint8_t> SendTrace::CurrentBytes() const {
  // cur_ stops at the last command, so this holds only for an empty plan. Otherwise the span
  // points into plan_ and is good as long as the trace lives.
  if (cur_ >= plan_.items.size()) return {};
  return plan_.items[cur_].bytes;
}

std::string SendTrace::lineHead(const SendItem& it) const {
  const auto& b = it.bytes;
  // Group and sub are bytes 2 and 3, so a command under four bytes has none to show.
  const std::string id = b.size() >= 4 ? als::GroupSubText(b[2], b[3]) : "-- --";
  return text::Sprintf("line %-3d %s  %s  ", it.line, id.c_str(), counted(b.size(), "byte").c_str());
}

void SendTrace::Begin(Time now) {
  cur_ = 0;
  if (plan_.items.empty()) {
    // Nothing to write or wait for: the summary of 0 commands comes out at once and Next() gives
    // kDone.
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
  // tries_ at 0 in phase kAnswer means that the command has not been written yet; Interrupt and
  // Lost rely on it to tell an unsent command from a waiting one.
  tries_ = 0;
  phase_ = Phase::kAnswer;
  action_ = Action::kWrite;
}

void SendTrace::Written(Time now) {
  ++tries_;
  triesOf_[cur_] = tries_;
  writtenAt_ = now;
  lastWrite_[cur_] = now;
  deadline_ = now + std::chrono::duration_cast<SendClock::duration>(s_.timeout);
  // Each write is owed an answer of its own. With a time-out of 1 s and a retry at 1 s, the
  // command has two entries, due at 1 s and 2 s, and the second stays owed after the first is
  // answered.
  owed_.push_back(Owed{cur_, tries_, now, deadline_});
  action_ = Action::kWait;
}

void SendTrace::Expired(Time now) {
  switch (phase_) {
    case Phase::kAnswer:
      // retries counts the writes after the first: with 2, tries_ of 1 and 2 lead to another write
      // and 3 gives up, so three writes in all.
      if (tries_ <= s_.retries) {
        action_ = Action::kWrite;
        return;
      }
      finishItem(Result::kUnanswered, now);
      return;
    case Phase::kPause:
      ++cur_;
      startItem(now);
      return;
    case Phase::kLinger:
      afterLast(now);
      // The deadline was the latest of those owed, so afterLast now finds nothing to wait for and
      // goes on to the watch or the end.
      return;
    case Phase::kWatch:
      finish();
      return;
    default:
      return;
  }
}

void SendTrace::OnALS(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload, Time now) {
  // Bytes read with the answer that ended the run belong to no report.
  if (phase_ == Phase::kDone) return;
  // Only an answer that names its command can decide one.
  std::optional<als::Answer> answer = als::AnswerOf(group, sub, payload);
  if (answer && !answer->to) answer.reset();
  if (answer) {
    const als::CommandId to = *answer->to;
    // owed_ is in the order written, so the first match is the oldest try. If two commands share
    // an id and the first timed out, an answer during the second goes to the first as late, and
    // the second keeps waiting.
    const auto named = std::find_if(owed_.begin(), owed_.end(), [&](const Owed& o) {
      const auto& b = plan_.items[o.item].bytes;
      return b.size() >= 4 && to == als::CommandId{b[2], b[3]};
    });
    if (named != owed_.end()) {
      // Copied before the erase, which invalidates the iterator; showLate still needs the entry.
      const Owed o = *named;
      owed_.erase(named);
      if (o.item == cur_ && phase_ == Phase::kAnswer) {
        finishItem(answer->ack ? Result::kAck : Result::kNak, now);
      } else {
        showLate(o, answer->ack, now);
      }
      return;
    }
  }
  std::string line = "    ALS " + als::GroupSubText(group, sub) + "  " + counted(payload.size(), "byte");
  if (answer)
    line += std::string("  ") + (answer->ack ? "ACK" : "NAK") + " of " +
            als::GroupSubText(answer->to->group, answer->to->sub);
  out_ << line + "\n" << std::flush;
}

// An answer to a write whose command is already decided, or whose time-out
// has passed: it never decides another command, but a refusal stands.
void SendTrace::showLate(const Owed& o, bool ack, Time now) {
  // "late" is past that write's own deadline, "another" is within it but after the command was
  // decided. With a write at 0 s, a retry at 1 s and a time-out of 1 s, an ACK at 1.2 s decides
  // the command and one at 1.3 s shows as "another ACK  300 ms (try 2 of 2)".
  std::string line = lineHead(plan_.items[o.item]) + (now > o.deadline ? "late " : "another ") + (ack ? "ACK" : "NAK") +
                     text::Sprintf("  %lld ms", RoundedMillis(now - o.writtenAt));
  const int written = triesOf_[o.item];
  if (written > 1) line += text::Sprintf(" (try %d of %d)", o.attempt, written);
  // A NAK overrides an earlier ACK or a missing answer, but a late ACK changes no result.
  const bool refused = !ack && results_[o.item] != Result::kNak;
  if (refused) {
    results_[o.item] = Result::kNak;
    line += ": refused";
  }
  out_ << line + "\n" << std::flush;
  // In the linger this answer may have been the last one owed, so the wait is worked out again. In
  // a pause a refusal ends the run at once; while another command awaits its answer, that one is
  // decided first and advance then stops the run.
  if (phase_ == Phase::kLinger || (refused && phase_ == Phase::kPause && !s_.keepGoing)) afterLast(now);
}

void SendTrace::OnRTCM(int type, std::span<const std::uint8_t> payload) {
  // Frames count from the start of a run with a watch, not just in the watch phase, so a type
  // first seen while commands are sent is shown then, indented under them.
  if (watch_ == nullptr || s_.watch <= std::chrono::nanoseconds::zero() || phase_ == Phase::kDone) return;
  const std::string line = watch_->OnFrame(type, payload);
  if (line.empty()) return;
  out_ << (phase_ == Phase::kWatch ? "" : "    ") + line + "\n" << std::flush;
}

void SendTrace::finishItem(Result r, Time now) {
  results_[cur_] = r;
  decidedAt_[cur_] = now;
  const SendItem& it = plan_.items[cur_];
  std::string line = lineHead(it);
  // Counted from the last write, even when the answer was matched to an earlier try.
  const std::string took = text::Sprintf("%lld ms", RoundedMillis(now - writtenAt_));
  const std::string retried = tries_ > 1 ? " (" + tries(tries_) + ")" : "";
  switch (r) {
    case Result::kAck:
      line += "ACK  " + took + retried;
      break;
    case Result::kNak:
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
      phase_ = Phase::kPause;
      action_ = Action::kWait;
      // The pause runs from the decision, not from the write, so a slow answer does not shorten
      // it. cur_ stays on the decided command until the pause expires.
      deadline_ = now + std::chrono::duration_cast<SendClock::duration>(s_.interval);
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
    // Only a run with every command acknowledged lingers, since a late NAK could still turn it
    // into a failure; a run that already failed has nothing left to protect. The wait lasts until
    // the latest deadline owed, and a deadline already past adds none.
    for (const Owed& o : owed_) until = std::max(until, o.deadline);
  }
  if (until > now) {
    phase_ = Phase::kLinger;
    action_ = Action::kWait;
    deadline_ = until;
    return;
  }
  if (s_.watch > std::chrono::nanoseconds::zero()) {
    phase_ = Phase::kWatch;
    action_ = Action::kWait;
    deadline_ = now + std::chrono::duration_cast<SendClock::duration>(s_.watch);
    out_ << "watching for " + text::FormatDuration(s_.watch) + "\n" << std::flush;
    return;
  }
  finish();
}

void SendTrace::finish() {
  std::string text;
  // Trailing comments stand after the last command in the file, so they are shown only if that
  // command got a result.
  const bool allSent = !plan_.items.empty() && results_.back() != Result::kNone;
  if (allSent) {
    for (const std::string& c : plan_.trailingComments) text += c + "\n";
  }
  // Must be read before phase_ becomes kDone below, or the watch's closing lines would be lost.
  if (phase_ == Phase::kWatch && watch_ != nullptr) {
    for (const std::string& l : watch_->Summary()) text += l + "\n";
  }
  text += Summary() + "\n";
  out_ << text << std::flush;
  phase_ = Phase::kDone;
  action_ = Action::kDone;
}

void SendTrace::Interrupt(Time now) {
  if (phase_ == Phase::kDone) return;
  std::string text;
  // A command not yet written stays "not sent"; only one that was written counts as unanswered.
  if (phase_ == Phase::kAnswer && tries_ > 0) {
    results_[cur_] = Result::kUnanswered;
    decidedAt_[cur_] = now;
    // Outcomes uses this index to tell an interrupted command from one that timed out, since both
    // are kUnanswered.
    interrupted_ = cur_;
    text += lineHead(plan_.items[cur_]) +
            text::Sprintf("interrupted after %lld ms (%s)\n", RoundedMillis(now - writtenAt_), tries(tries_).c_str());
  }
  text += "interrupted\n" + Summary() + "\n";
  out_ << text << std::flush;
  phase_ = Phase::kDone;
  action_ = Action::kDone;
}

void SendTrace::Abort(const std::string& why) {
  if (phase_ == Phase::kDone) return;
  std::string text;
  if (phase_ == Phase::kAnswer) {
    results_[cur_] = Result::kUnanswered;
    text += lineHead(plan_.items[cur_]);
  }
  text += why + "\n";
  text += Summary() + "\n";
  out_ << text << std::flush;
  phase_ = Phase::kDone;
  action_ = Action::kDone;
}

bool SendTrace::Lost(Time now) {
  if (phase_ == Phase::kDone) return false;
  if (AllAcknowledged()) {
    out_ << "device went away after the last acknowledgement: restarting?\n" << std::flush;
    // A retry's answer still owed cannot come from a device that is gone.
    if (phase_ == Phase::kLinger) {
      // With nothing owed, afterLast cannot choose to linger again and starts the watch or
      // finishes.
      owed_.clear();
      afterLast(now);
    }
    return phase_ == Phase::kWatch;
  }
  std::string text;
  if (phase_ == Phase::kAnswer && tries_ > 0) {
    results_[cur_] = Result::kUnanswered;
    decidedAt_[cur_] = now;
    lostItem_ = cur_;
    text = lineHead(plan_.items[cur_]) + "device lost before an answer\n";
  } else if (phase_ == Phase::kAnswer || (phase_ == Phase::kPause && cur_ + 1 < plan_.items.size())) {
    // During a pause cur_ is still the command already decided, so the one that was not sent is
    // the next.
    const std::size_t next = phase_ == Phase::kAnswer ? cur_ : cur_ + 1;
    text = text::Sprintf("device lost before line %d was sent\n", plan_.items[next].line);
  } else {
    // Reached, for example, when a run with keepGoing has a refusal behind it and is already
    // watching.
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
      case Result::kAck:
        ++acks;
        break;
      case Result::kNak:
        naks.push_back(plan_.items[i].line);
        break;
      case Result::kUnanswered:
        silent.push_back(plan_.items[i].line);
        break;
      case Result::kNone:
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
      case Result::kAck:
        o.answer = Answer::kAck;
        break;
      case Result::kNak:
        o.answer = Answer::kNak;
        break;
      case Result::kUnanswered:
        // Both indices start as kNoItem, which matches no command, so a plain time-out falls
        // through to kNone.
        o.answer = i == lostItem_ ? Answer::kDeviceLost : i == interrupted_ ? Answer::kInterrupted : Answer::kNone;
        break;
      case Result::kNone:
        o.answer = Answer::kNotSent;
        break;
    }
    if (results_[i] != Result::kNone) {
      o.at = decidedAt_[i];
      o.took = decidedAt_[i] - lastWrite_[i];
    }
    outs.push_back(std::move(o));
  }
  return outs;
}

// A command without a result is not a failure, so this can be asked in the middle of a run.
bool SendTrace::failed() const {
  return std::any_of(results_.begin(), results_.end(),
                     [](Result r) { return r == Result::kNak || r == Result::kUnanswered; });
}

bool SendTrace::AllAcknowledged() const {
  for (Result r : results_) {
    if (r != Result::kAck) return false;
  }
  // An empty plan does not count as acknowledged, though no command in it failed.
  return !results_.empty();
}

std::string_view AnswerText(Answer a) {
  switch (a) {
    case Answer::kAck:
      return "ACK";
    case Answer::kNak:
      return "NAK";
    case Answer::kNone:
      return "no answer";
    case Answer::kDeviceLost:
      return "device lost";
    case Answer::kInterrupted:
      return "interrupted";
    case Answer::kNotSent:
      return "not sent";
  }
  // Reached only by a value outside the enum.
  return "";
}

}  // namespace sendrun
