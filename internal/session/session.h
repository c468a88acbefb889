// A live command's hold on the receiver's port: the capture of Ctrl+C for the
// whole command, and a session per open port whose reads end at a deadline on
// the command's clock, or at once on a stop request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/serialx/serialx.h"
#include "internal/stop/stop.h"

namespace session {

using LiveClock = std::chrono::steady_clock;

// How the operator asked for the port to be opened.
struct PortFlags {
  std::string device;
  std::int64_t baud = 230400;
  bool dtr = false;
  bool rts = false;
};

// Opens a port with the given settings (serialx::Open, netport::Open or a
// test's fake).
using Opener = std::function<std::pair<std::unique_ptr<serialx::Port>, errs::Error>(const serialx::Options&)>;
// The command's clock: every deadline and every time the command shows.
using Clock = std::function<LiveClock::time_point()>;
// Captures the stop requests (Ctrl+C, a termination request, a closed
// terminal) into a source.
using Capture = std::function<std::pair<stop::Source, errs::Error>()>;

// The stop requests of a live command (Ctrl+C, a termination request, a
// closed terminal), captured from Start to Release so that the command still
// prints its summary. One per command, shared by every session it opens.
class StopCapture {
 public:
  // A plain source when `capture` is null. A refused capture is an error the
  // command reports: it would otherwise end on Ctrl+C without a summary.
  static std::pair<StopCapture, errs::Error> Start(const Capture& capture);

  stop::Token Token() const { return src_.GetToken(); }
  bool Requested() const { return src_.Cancelled(); }
  // Gives Ctrl+C back its default action; also done on destruction.
  void Release() { src_.Release(); }

 private:
  explicit StopCapture(stop::Source src) : src_(std::move(src)) {}
  stop::Source src_;
};

// One open port. It keeps the settings it was opened with and its opener, so
// that the same port can be opened again, and it shares nothing with other
// sessions but the stop token.
class Session {
 public:
  using Time = LiveClock::time_point;

  // "failed to open serial port: ..." on failure, as orvello says it.
  // `now` is the clock by which deadlines are set.
  static std::pair<std::unique_ptr<Session>, errs::Error> Open(const PortFlags& settings, Opener open, Clock now,
                                                               const stop::Token& tok);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The command's clock, by which deadlines are set.
  Time Now() const { return now_(); }
  // Returns with n > 0 as soon as bytes arrive, with n == 0 once `deadline`
  // has passed, or with stop's cause when a stop was requested.
  errs::Error ReadUntil(Time deadline, std::span<std::uint8_t> buf, std::size_t& n);
  errs::Error Write(std::span<const std::uint8_t> bytes);
  // Drops what arrived before now and was not read.
  errs::Error DiscardInput();
  // Whether the command was asked to stop: the error of a read or write that
  // a stop cut short is the stop's cause, not the port's.
  bool Stopped() const { return tok_.Cancelled(); }
  const PortFlags& Settings() const { return settings_; }
  void Close();

  // How often a lost port's path is tried again: a device back from a restart
  // is seen within this, and the wait costs no CPU meanwhile.
  static constexpr std::chrono::milliseconds kReopenEvery{250};
  // Waits for a port that went away to come back under the same path, and
  // opens it with the same settings. Tries every `every` until it opens (no
  // error), `deadline` passes (an error saying how long the device was away)
  // or a stop (stop's cause, at once). `waiting` is told, before each try, how
  // long the device has been gone.
  errs::Error Reopen(Time deadline, const std::function<void(LiveClock::duration gone)>& waiting,
                     std::chrono::nanoseconds every = kReopenEvery);

 private:
  class closer;
  class pauser;
  Session(std::unique_ptr<serialx::Port> port, const PortFlags& settings, Opener open, Clock now,
          const stop::Token& tok);
  void attach(std::unique_ptr<serialx::Port> port);

  std::unique_ptr<serialx::Port> port_;
  PortFlags settings_;
  Opener open_;  // for opening the same port again
  Clock now_;
  stop::Token tok_;
  std::unique_ptr<closer> closer_;
};

}  // namespace session
