// A live command's hold on the receiver's port: the operator's port options
// (-d, -b, -dtr, -rts, with orvello's defaults and wording), the capture of
// Ctrl+C for the whole command, and a session per open port whose reads end
// at a deadline on the command's clock, or at once on a stop request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "internal/errs/errs.h"
#include "internal/serialx/serialx.h"
#include "internal/stop/stop.h"

namespace orvtool {

using LiveClock = Env::Clock;

// How the operator asked for the port to be opened.
struct PortFlags {
  std::string device;
  std::int64_t baud = 230400;
  bool dtr = false;
  bool rts = false;
};

// Registers -d, -b, -dtr and -rts with orvello's defaults and wording. With
// `devices`, -d may be repeated and every value goes there, the first also
// to pf->device.
void AddPortFlags(CommandFlags& flags, PortFlags* pf, std::vector<std::string>* devices = nullptr);

// orvello's checks of the port options: "missing -d serial device",
// "invalid baud rate N".
errs::Error CheckPortFlags(const PortFlags& pf);

// A -d value's own checks: a tcp:// or rfc2217:// address must be whole, and
// raw TCP takes no -b, -dtr or -rts (the far port is set on the server).
errs::Error CheckDevice(const std::string& device, const PortFlags& pf);

// Whether opening the device at a speed sets its line to that speed: not
// over raw TCP.
bool SetsSpeed(const std::string& device);

// Turns a selector -d value (serial:SN, usb:VID:PID, a glob) into the one
// port it names, as send picks its ports, so that every command that opens a
// port reaches the same ones. A plain path is left as it is; a selector that
// matches nothing, or more than one port, is an error naming it.
errs::Error ResolveDevice(PortFlags* pf, const Env& env);

// The stop requests of a live command (Ctrl+C, a termination request, a
// closed terminal), captured from Start to Release so that the command still
// prints its summary. One per command, shared by every session it opens.
class StopCapture {
 public:
  // A plain source when env captures nothing. A refused capture is an error
  // the command reports: it would otherwise end on Ctrl+C without a summary.
  static std::pair<StopCapture, errs::Error> Start(const Env& env);

  stop::Token Token() const { return src_.GetToken(); }
  bool Requested() const { return src_.Cancelled(); }
  // Gives Ctrl+C back its default action; also done on destruction.
  void Release() { src_.Release(); }

 private:
  explicit StopCapture(stop::Source src) : src_(std::move(src)) {}
  stop::Source src_;
};

// One open port. It keeps the settings it was opened with and the
// environment's opener, so that the same port can be opened again, and it
// shares nothing with other sessions but the stop token.
class Session {
 public:
  using Time = LiveClock::time_point;

  // "failed to open serial port: ..." on failure, as orvello says it.
  static std::pair<std::unique_ptr<Session>, errs::Error> Open(const PortFlags& settings, const Env& env,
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
  Session(std::unique_ptr<serialx::Port> port, const PortFlags& settings, const Env& env, const stop::Token& tok);
  void attach(std::unique_ptr<serialx::Port> port);

  std::unique_ptr<serialx::Port> port_;
  PortFlags settings_;
  decltype(Env::open) open_;  // for opening the same port again
  decltype(Env::now) now_;
  stop::Token tok_;
  std::unique_ptr<closer> closer_;
};

}  // namespace orvtool
