// The send engine's plan and trace: the commands of a file with their lines
// and comments, and the state machine that decides, per command, whether the
// receiver acknowledged, refused or ignored it. It is fed with time and
// packets, so it is tested without a port.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cmdfile/cmdfile.h"
#include "internal/errs/errs.h"

namespace sendrun {

// The clock of deadlines and of the times a trace keeps (the live commands'
// steady clock).
using SendClock = std::chrono::steady_clock;
// The wall clock, for the UTC times of a report only.
using WallTime = std::chrono::system_clock::time_point;

// One command of a file: its line, the comments written above it since the
// previous command, and its bytes.
struct SendItem {
  int line = 0;
  std::vector<std::string> comments;
  cmdfile::Command bytes;
};

struct SendPlan {
  std::vector<SendItem> items;
  std::vector<std::string> trailingComments;  // after the last command
  std::string sha256;                         // of the file's bytes, when loaded from a file
};

// Loads path with orvello's loader (its errors unchanged) and finds the line
// of every command. The file is read once, so a pipe or /dev/stdin works.
std::pair<SendPlan, errs::Error> LoadSendPlan(const std::string& path);

// The plan of text the loader has already accepted; its errors are not
// checked again.
SendPlan PlanFromText(std::string_view text);

// A time in whole milliseconds, rounded to the nearest: what the trace's
// lines and a report's "ms" say of it.
long long RoundedMillis(std::chrono::nanoseconds d);

struct SendSettings {
  std::chrono::nanoseconds timeout = std::chrono::seconds(1);
  int retries = 0;
  std::chrono::nanoseconds interval = std::chrono::milliseconds(100);
  bool keepGoing = false;
  std::chrono::nanoseconds watch{0};
};

// What became of one command.
enum class Answer {
  kAck,
  kNak,
  kNone,  // no answer within the time-out, after every retry
  kDeviceLost,
  kInterrupted,
  kNotSent,
};

// "ACK", "NAK", "no answer", "device lost", "interrupted", "not sent": the
// words of the report and of a failed device's verdict.
std::string_view AnswerText(Answer a);

// What became of one command, for a report.
struct CommandOutcome {
  int line = 0;
  int group = -1, sub = -1;  // the command's own bytes 2 and 3; -1 when it is shorter
  Answer answer = Answer::kNotSent;
  SendClock::time_point at{};        // when it was decided; unset when not sent
  std::chrono::nanoseconds took{0};  // from its last write to the answer
};

// Shows RTCM types and the station while `-watch` runs.
class RTCMWatch {
 public:
  virtual ~RTCMWatch() = default;
  // The frame's line when its type is new, else empty.
  virtual std::string OnFrame(int type, std::span<const std::uint8_t> payload) = 0;
  // The closing lines (station summary).
  virtual std::vector<std::string> Summary() const = 0;
};

class SendTrace {
 public:
  using Time = SendClock::time_point;

  enum class Action {
    kWrite,  // write CurrentBytes(), then call Written
    kWait,   // read until Deadline(), feeding packets; then call Expired
    kDone,
  };

  // Lines go to out as they are decided; watch may be null.
  SendTrace(SendPlan plan, SendSettings s, std::ostream& out, RTCMWatch* watch = nullptr);

  void Begin(Time now);
  void Written(Time now);
  void Expired(Time now);
  // An answer goes to the oldest written try of the same group and sub still
  // without one: receivers answer in order. It decides the command only while
  // that command is awaited; otherwise it shows as late, and a late NAK still
  // makes its command refused. Once the summary is out nothing more shows.
  void OnALS(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload, Time now);
  void OnRTCM(int type, std::span<const std::uint8_t> payload);
  // Ctrl+C: the command waiting for its answer counts as unanswered.
  void Interrupt(Time now);
  // A write failed: the command counts as unanswered and the run ends.
  void Abort(const std::string& why);
  // The device went away. Before every command was acknowledged the run ends
  // failed, whatever -keep-going says, naming the command that was waiting
  // for its answer. After the last acknowledgement it is a receiver that
  // restarts, not a failure: returns true when the run goes on watching
  // until Deadline(), for which the caller waits for the device to return.
  bool Lost(Time now);

  Action Next() const { return action_; }
  Time Deadline() const { return deadline_; }
  std::span<const std::uint8_t> CurrentBytes() const;

  // "9 commands: 8 ACK, 1 NAK (line 12), 0 unanswered"
  std::string Summary() const;
  bool AllAcknowledged() const;
  // The command being sent or last sent, counted from 0.
  std::size_t CurrentIndex() const { return cur_; }
  std::vector<CommandOutcome> Outcomes() const;
  // After the last command, for -watch.
  bool Watching() const { return phase_ == Phase::kWatch; }

 private:
  // Linger: every command acknowledged, but a retry's answer, which could
  // still be a NAK, is not yet due.
  enum class Phase { kIdle, kAnswer, kPause, kLinger, kWatch, kDone };
  enum class Result { kNone, kAck, kNak, kUnanswered };

  // A write of a command whose answer has not come yet.
  struct Owed {
    std::size_t item;
    int attempt;  // 1 for the first write
    Time writtenAt;
    Time deadline;
  };

  void startItem(Time now);
  void finishItem(Result r, Time now);
  void advance(Time now);
  void afterLast(Time now);
  bool failed() const;  // a command so far refused or unanswered
  void finish();
  void showLate(const Owed& o, bool ack, Time now);
  std::string lineHead(const SendItem& it) const;

  SendPlan plan_;
  SendSettings s_;
  std::ostream& out_;
  RTCMWatch* watch_;

  Phase phase_ = Phase::kIdle;
  Action action_ = Action::kDone;
  Time deadline_{};
  std::size_t cur_ = 0;
  int tries_ = 0;
  Time writtenAt_{};
  std::vector<Result> results_;
  std::vector<int> triesOf_;  // writes per command
  std::vector<Time> decidedAt_;
  std::vector<Time> lastWrite_;  // of each command
  static constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);
  std::size_t lostItem_ = kNoItem;  // the command the device went away from
  std::size_t interrupted_ = kNoItem;
  std::vector<Owed> owed_;  // in the order written
};

}  // namespace sendrun
