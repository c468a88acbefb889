// `orvtool send`: writes a command file to the receiver one command at a time
// and shows, per file line, whether the receiver acknowledged, refused or
// ignored it. The per-command logic is a state machine fed with time and
// packets, so it is tested without a port.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cmd/orvtool/liveport.h"
#include "internal/cmdfile/cmdfile.h"
#include "internal/errs/errs.h"

namespace orvtool {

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
};

// Loads path with orvello's loader (its errors unchanged) and finds the line
// of every command.
std::pair<SendPlan, errs::Error> LoadSendPlan(const std::string& path);

// The same over text already read, for tests; Load's errors are not checked.
SendPlan PlanFromText(std::string_view text);

struct SendSettings {
  std::chrono::nanoseconds timeout = std::chrono::seconds(1);
  int retries = 0;
  std::chrono::nanoseconds interval = std::chrono::milliseconds(100);
  bool keepGoing = false;
  std::chrono::nanoseconds watch{0};
};

// Shows RTCM types and the station while `-watch` runs.
class RtcmWatch {
 public:
  virtual ~RtcmWatch() = default;
  // The frame's line when its type is new, else empty.
  virtual std::string OnFrame(int type, std::span<const std::uint8_t> payload) = 0;
  // The closing lines (station summary).
  virtual std::vector<std::string> Summary() const = 0;
};

class SendTrace {
 public:
  using Time = LiveClock::time_point;

  enum class Action {
    Write,  // write CurrentBytes(), then call Written
    Wait,   // read until Deadline(), feeding packets; then call Expired
    Done,
  };

  // Lines go to out as they are decided; watch may be null.
  SendTrace(SendPlan plan, SendSettings s, std::ostream& out, RtcmWatch* watch = nullptr);

  void Begin(Time now);
  void Written(Time now);
  void Expired(Time now);
  void OnAls(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload, Time now);
  void OnRtcm(int type, std::span<const std::uint8_t> payload);
  // Ctrl+C: the command waiting for its answer counts as unanswered.
  void Interrupt(Time now);
  // A write failed: the command counts as unanswered and the run ends.
  void Abort(const std::string& why);

  Action Next() const { return action_; }
  Time Deadline() const { return deadline_; }
  std::span<const std::uint8_t> CurrentBytes() const;

  // "9 commands: 8 ACK, 1 NAK (line 12), 0 unanswered"
  std::string Summary() const;
  bool AllAcknowledged() const;

 private:
  enum class Phase { Idle, Answer, Pause, Watch, Done };
  enum class Result { None, Ack, Nak, Unanswered };

  void startItem(Time now);
  void finishItem(Result r, Time now);
  void advance(Time now);
  void finish();
  std::string lineHead(const SendItem& it) const;

  SendPlan plan_;
  SendSettings s_;
  std::ostream& out_;
  RtcmWatch* watch_;

  Phase phase_ = Phase::Idle;
  Action action_ = Action::Done;
  Time deadline_{};
  std::size_t cur_ = 0;
  int tries_ = 0;
  Time writtenAt_{};
  std::vector<Result> results_;
};

struct SendConfig {
  PortFlags port;
  SendSettings settings;
  std::string file;
};

// Reads the command line into cfg. Returns -1 when the command should go on,
// else the status to exit with (help printed, or a usage error).
int ParseSendArgs(const std::vector<std::string>& args, const IO& io, SendConfig* cfg);

// The whole command on a port; returns the exit status.
int RunSend(const SendConfig& cfg, const LiveEnv& env);

}  // namespace orvtool
