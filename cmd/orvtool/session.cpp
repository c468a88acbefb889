/*
 * Opens the port an operator named and holds it for a live command, so that reads end on data, at
 * a deadline or on a stop. The options are checked first, and a selector can be turned into one
 * path. Session::Open then picks the local or the remote opener and attaches a waker to the stop
 * token that closes the port, which is how a stop ends a waiting read. After such a close the
 * session reports the stop's cause in place of the port's error. Reopen swaps in a new port and
 * moves the waker over to it.
 */
#include "cmd/orvtool/session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "internal/netport/netport.h"
#include "internal/serialports/select.h"
#include "internal/text/format.h"

namespace orvtool {

void AddPortFlags(CommandFlags& flags, PortFlags* pf, std::vector<std::string>* devices) {
  if (devices != nullptr) {
    flags.Strings(devices, "d", "DEV",
                  "serial device (e.g. COM3, /dev/ttyUSB0, serial:SN, usb:VID:PID, /dev/ttyUSB*, tcp://HOST:PORT, "
                  "rfc2217://HOST:PORT); repeat for several");
  } else {
    flags.String(&pf->device, "d", "DEV",
                 "serial device (e.g. COM3, /dev/ttyUSB0, serial:SN, usb:VID:PID, tcp://HOST:PORT, "
                 "rfc2217://HOST:PORT)");
  }
  // The default in the help text is written by hand and has to match the initial value of
  // PortFlags::baud.
  flags.Int(&pf->baud, "b", "N", "serial baud rate (default 230400)");
  flags.Bool(&pf->dtr, "dtr", "assert DTR line after opening the serial port");
  flags.Bool(&pf->rts, "rts", "assert RTS line after opening the serial port");
}

errs::Error CheckPortFlags(const PortFlags& pf) {
  if (pf.device.empty()) return errs::Error::New("missing -d serial device");
  if (errs::Error err = CheckDevice(pf.device, pf)) return err;
  if (pf.baud <= 0) return errs::Error::New(text::Sprintf("invalid baud rate %lld", static_cast<long long>(pf.baud)));
  return errs::Error();
}

// Addresses and plain paths return before the ports are listed, so a failing list cannot stop
// them. pf->device changes only on success.
errs::Error ResolveDevice(PortFlags* pf, const Env& env) {
  if (netport::SchemeOf(pf->device) != netport::Scheme::kNone) return errs::Error();
  if (!serialports::IsSelector(pf->device)) return errs::Error();
  auto [listed, listErr] = env.list();
  if (listErr) return errs::Error::Wrap("list serial ports", listErr);
  auto [ports, err] = serialports::Select(pf->device, listed);
  if (err) return err;
  // A glob that matches two ports ends in "selects 2 ports (/dev/ttyUSB0, /dev/ttyUSB1): name
  // one", as nothing here could choose between them.
  if (ports.size() != 1) {
    std::string names;
    for (const serialports::Port& p : ports) names += (names.empty() ? "" : ", ") + p.device;
    return errs::Error::New(text::Sprintf("%s selects %zu ports (%s): name one", pf->device.c_str(), ports.size(),
                                          names.c_str()));
  }
  pf->device = ports.front().device;
  return errs::Error();
}

errs::Error CheckDevice(const std::string& device, const PortFlags& pf) {
  const netport::Scheme scheme = netport::SchemeOf(device);
  if (scheme == netport::Scheme::kNone) return errs::Error();
  if (auto [addr, err] = netport::Parse(device); err) return err;
  if (scheme == netport::Scheme::kTcp && (pf.baud != PortFlags{}.baud || pf.dtr || pf.rts)) {
    return errs::Error::New(device +
                            ": -b, -dtr and -rts cannot reach the far port over raw TCP (its speed and lines are set "
                            "on the server; rfc2217:// sets them)");
  }
  return errs::Error();
}

bool SetsSpeed(const std::string& device) { return netport::SchemeOf(device) != netport::Scheme::kTcp; }

std::pair<StopCapture, errs::Error> StopCapture::Start(const Env& env) {
  if (!env.capture) return {StopCapture(stop::Source()), errs::Error()};
  // On a refused capture the pair still holds an object, so the caller has to look at the error.
  auto [src, err] = env.capture();
  return {StopCapture(std::move(src)), err};
}

// Holds the port by reference, so it must be detached from the token before that port is replaced
// or destroyed.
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
    // Stays set, so a stop that comes between two sleeps makes the next one return at once.
    woken_ = true;
    cv_.notify_all();
  }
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

// The one place that tells a port behind a device server from a local one.
decltype(Env::open) openerFor(const std::string& device, const Env& env) {
  // Open and the constructor both choose through here, so a reopen goes the same way as the first
  // open.
  return netport::SchemeOf(device) == netport::Scheme::kNone ? env.open : env.connect;
}

}  // namespace

Session::Session(std::unique_ptr<serialx::Port> port, const PortFlags& settings, const Env& env, const stop::Token& tok)
    : settings_(settings), open_(openerFor(settings.device, env)), now_(env.now), tok_(tok) {
  attach(std::move(port));
}

// Destroys the former port and its closer, so a caller that replaces a port must detach the old
// closer first. The constructor calls this last, once tok_ is set.
void Session::attach(std::unique_ptr<serialx::Port> port) {
  port_ = std::move(port);
  closer_ = std::make_unique<closer>(*port_);
  tok_.Attach(closer_.get());
  // A stop that came before the attach would otherwise leave reads waiting.
  if (tok_.Cancelled()) port_->Close();
}

Session::~Session() {
  // The token holds a bare pointer to the closer, which is about to be destroyed.
  tok_.Detach(closer_.get());
  port_->Close();
}

std::pair<std::unique_ptr<Session>, errs::Error> Session::Open(const PortFlags& settings, const Env& env,
                                                               const stop::Token& tok) {
  auto [port, err] = openerFor(settings.device, env)(portOptions(settings));
  if (err) return {nullptr, errs::Error::Wrap("failed to open serial port", err)};
  return {std::unique_ptr<Session>(new Session(std::move(port), settings, env, tok)), errs::Error()};
}

errs::Error Session::Reopen(Time deadline, const std::function<void(LiveClock::duration gone)>& waiting,
                            std::chrono::nanoseconds every) {
  // The time away counts from this call, not from the last byte read.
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
    // The deadline is looked at before the pause, so a last try can still come after it: with 100
    // ms left and a pause of 250 ms, the port is tried about 150 ms late. The pause runs in real
    // time, the deadline on the command's clock.
    const Time now = Now();
    if (now >= deadline) {
      result = errs::Error::New(text::Sprintf("%s did not come back within %.1f s", settings_.device.c_str(),
                                              std::chrono::duration<double>(now - lost).count()));
      break;
    }
    if (waiting) waiting(now - lost);
    // A pause before the first try too: a port that opens and fails at once
    // would otherwise be reopened in a loop that spins a core.
    pause.Sleep(every);
    // Back to the top of the loop, which sets the stop's cause as the result.
    if (tok_.Cancelled()) continue;
    auto [port, err] = open_(portOptions(settings_));
    // Whatever the reason for a failed open, it is dropped and the path is tried again.
    if (!err) {
      // Must come before attach, which destroys this closer. If a stop slips in here, attach
      // closes the new port, and the next ReadUntil reports the cause.
      tok_.Detach(closer_.get());
      attach(std::move(port));
      break;
    }
  }
  // The pauser lives on this stack frame, so every way out of the loop breaks to here instead of
  // returning.
  tok_.Detach(&pause);
  return result;
}

errs::Error Session::ReadUntil(Time deadline, std::span<std::uint8_t> buf, std::size_t& n) {
  n = 0;
  if (tok_.Cancelled()) return tok_.Cause();
  const auto left = deadline - Now();
  // A deadline already passed is no error and leaves the port unread, even if bytes are waiting.
  if (left <= LiveClock::duration::zero()) return errs::Error();
  // Waits past an hour are cut short: the caller asks again.
  const auto wait = std::min<std::chrono::nanoseconds>(left, std::chrono::hours(1));
  if (errs::Error err = port_->SetReadTimeout(wait)) return tok_.Cancelled() ? tok_.Cause() : err;
  errs::Error err = port_->Read(buf, n);
  // Only an error is replaced: bytes that arrived just before a stop are still handed over.
  if (err && tok_.Cancelled()) return tok_.Cause();
  return err;
}

// The count written is not passed on, so after an error the caller cannot tell how much went out.
errs::Error Session::Write(std::span<const std::uint8_t> bytes) {
  std::size_t n = 0;
  errs::Error err = port_->Write(bytes, n);
  if (err && tok_.Cancelled()) return tok_.Cause();
  return err;
}

// Unlike reads and writes, this returns the port's own error even after a stop.
errs::Error Session::DiscardInput() { return port_->DiscardInput(); }

// The closer stays attached, so a later stop and the destructor close the same port again; Close
// on a port must bear being repeated.
void Session::Close() { port_->Close(); }

}  // namespace orvtool
