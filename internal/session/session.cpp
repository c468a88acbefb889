/*
 * Holds a serial port for a command and ties it to a stop token: a stop closes the port, which is
 * what ends a read in progress. attach installs each port together with a closer that the token
 * wakes, and both the constructor and Reopen go through it. Reads and writes look at the token
 * after a failure, so the caller gets the stop's cause rather than the error of a closed port.
 * Reopen gets a new port from the same opener, pausing between tries in a way a stop also ends.
 */
#include "internal/session/session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "internal/text/format.h"

namespace session {

std::pair<StopCapture, errs::Error> StopCapture::Start(const Capture& capture) {
  if (!capture) return {StopCapture(stop::Source()), errs::Error()};
  auto [src, err] = capture();
  return {StopCapture(std::move(src)), err};
}

class Session::closer final : public stop::Waker {
 public:
  explicit closer(serialx::Port& p) : port_(p) {}
  void Wake() override { port_.Close(); }

 private:
  serialx::Port& port_;
};

// Sleeps between tries to reopen, and wakes at once on a stop.
class Session::pauser final : public stop::Waker {
 public:
  void Wake() override {
    std::lock_guard<std::mutex> lk(mu_);
    woken_ = true;
    cv_.notify_all();
  }
  // woken_ stays set once a stop has come, so a Wake before Sleep is not lost: Sleep then returns
  // at once.
  void Sleep(std::chrono::nanoseconds d) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, d, [this] { return woken_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

namespace {

serialx::Options portOptions(const PortFlags& settings) {
  serialx::Options o;
  o.Device = settings.device;
  o.BaudRate = settings.baud;
  o.EnableDTR = settings.dtr;
  o.EnableRTS = settings.rts;
  return o;
}

}  // namespace

Session::Session(std::unique_ptr<serialx::Port> port, const PortFlags& settings, Opener open, Clock now,
                 const stop::Token& tok)
    : settings_(settings), open_(std::move(open)), now_(std::move(now)), tok_(tok) {
  attach(std::move(port));
}

// Assigning port_ destroys the port held before, and its closer has only a bare reference to it.
// That closer must therefore be detached from the token first, as Reopen does.
void Session::attach(std::unique_ptr<serialx::Port> port) {
  port_ = std::move(port);
  closer_ = std::make_unique<closer>(*port_);
  tok_.Attach(closer_.get());
  // A stop that came before the attach would otherwise leave reads waiting.
  if (tok_.Cancelled()) port_->Close();
}

Session::~Session() {
  // Detached first, so that the token does not keep a pointer to a closer about to be destroyed.
  tok_.Detach(closer_.get());
  port_->Close();
}

std::pair<std::unique_ptr<Session>, errs::Error> Session::Open(const PortFlags& settings, Opener open, Clock now,
                                                               const stop::Token& tok) {
  auto [port, err] = open(portOptions(settings));
  if (err) return {nullptr, errs::Error::Wrap("failed to open serial port", err)};
  return {std::unique_ptr<Session>(new Session(std::move(port), settings, std::move(open), std::move(now), tok)),
          errs::Error()};
}

errs::Error Session::Reopen(Time deadline, const std::function<void(LiveClock::duration gone)>& waiting,
                            std::chrono::nanoseconds every) {
  const Time lost = Now();
  port_->Close();
  pauser pause;
  tok_.Attach(&pause);
  errs::Error result;
  for (;;) {
    if (tok_.Cancelled()) {
      result = tok_.Cause();
      break;
    }
    const Time now = Now();
    // Checked only between tries, so Reopen can run past the deadline by a pause and an open.
    if (now >= deadline) {
      result = errs::Error::New(text::Sprintf("%s did not come back within %.1f s", settings_.device.c_str(),
                                              std::chrono::duration<double>(now - lost).count()));
      break;
    }
    if (waiting) waiting(now - lost);
    // A pause before the first try too: a port that opens and fails at once
    // would otherwise be reopened in a loop that spins a core.
    pause.Sleep(every);
    // Goes back to the top of the loop, where the stop's cause becomes the result, instead of
    // opening a port nobody wants any more.
    if (tok_.Cancelled()) continue;
    auto [port, err] = open_(portOptions(settings_));
    if (!err) {
      tok_.Detach(closer_.get());
      attach(std::move(port));
      break;
    }
  }
  tok_.Detach(&pause);
  return result;
}

errs::Error Session::ReadUntil(Time deadline, std::span<std::uint8_t> buf, std::size_t& n) {
  n = 0;
  if (tok_.Cancelled()) return tok_.Cause();
  const auto left = deadline - Now();
  if (left <= LiveClock::duration::zero()) return errs::Error();
  // Waits past an hour are cut short: the caller asks again.
  const auto wait = std::min<std::chrono::nanoseconds>(left, std::chrono::hours(1));
  if (errs::Error err = port_->SetReadTimeout(wait)) return tok_.Cancelled() ? tok_.Cause() : err;
  errs::Error err = port_->Read(buf, n);
  // Bytes read without an error are handed over even if a stop has come meanwhile; the next call
  // reports it.
  if (err && tok_.Cancelled()) return tok_.Cause();
  return err;
}

errs::Error Session::Write(std::span<const std::uint8_t> bytes) {
  std::size_t n = 0;
  errs::Error err = port_->Write(bytes, n);
  if (err && tok_.Cancelled()) return tok_.Cause();
  return err;
}

errs::Error Session::DiscardInput() { return port_->DiscardInput(); }

void Session::Close() { port_->Close(); }

}  // namespace session
