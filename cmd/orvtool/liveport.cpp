/*
 * Turns port option text into an open serial port whose reads a stop request can end. AddPortFlags
 * binds the options to a PortFlags, CheckPortFlags then parses and checks them, and PortOptions
 * copies the result for LivePort::Open, so the three run in that order. LivePort ties the port to
 * a stop token: a stop closes the port, and an I/O call that fails after that reports the token's
 * cause instead of its own error.
 */
#include "cmd/orvtool/liveport.h"

#include <algorithm>

#include "internal/console/console.h"
#include "internal/flag/flag.h"
#include "internal/text/format.h"

namespace orvtool {

void AddPortFlags(Options& opts, PortFlags* pf) {
  opts.String(&pf->device, "d", "DEV", "serial device path (e.g. COM3 or /dev/ttyUSB0)");
  opts.String(&pf->baudText, "b", "N", "serial baud rate (default 230400)");
  opts.Bool(&pf->dtr, "dtr", "assert DTR line after opening the serial port");
  opts.Bool(&pf->rts, "rts", "assert RTS line after opening the serial port");
}

// The baud text is parsed before the device is looked at, so with "-b abc" and no -d the user
// hears about -b first.
errs::Error CheckPortFlags(PortFlags* pf) {
  const flag::IntResult b = ParseDecimal(pf->baudText);
  if (b.err != flag::NumError::kNone) {
    return errs::Error::New("invalid value \"" + pf->baudText + "\" for flag -b: " +
                            std::string(flag::NumErrorText(b.err)));
  }
  // Stored before the checks below, so after an error baud may hold a rejected number such as 0;
  // use it only on success.
  pf->baud = b.value;
  if (pf->device.empty()) return errs::Error::New("missing -d serial device");
  if (pf->baud <= 0) return errs::Error::New(text::Sprintf("invalid baud rate %lld", static_cast<long long>(pf->baud)));
  return errs::Error();
}

std::pair<std::chrono::nanoseconds, errs::Error> DurationFlag(const std::string& name, const std::string& text) {
  const flag::DurationResult d = ParseWait(text);
  if (d.err != flag::NumError::kNone) {
    // A range error names the longest wait accepted instead of the general number error text.
    const std::string why = d.err == flag::NumError::kRange ? std::string("longer than ") + kMaxWaitText
                                                            : std::string(flag::NumErrorText(d.err));
    return {std::chrono::nanoseconds(0), errs::Error::New("invalid value \"" + text + "\" for flag -" + name + ": " + why)};
  }
  return {d.value, errs::Error()};
}

std::pair<std::int64_t, errs::Error> IntFlag(const std::string& name, const std::string& text, std::int64_t lo,
                                             std::int64_t hi) {
  const flag::IntResult v = ParseDecimal(text);
  if (v.err != flag::NumError::kNone) {
    return {0, errs::Error::New("invalid value \"" + text + "\" for flag -" + name + ": " +
                                    std::string(flag::NumErrorText(v.err)))};
  }
  // Both ends are allowed: with lo 1 and hi 10, 10 passes and 11 is refused.
  if (v.value < lo || v.value > hi) {
    return {0, errs::Error::New(text::Sprintf("-%s must be between %lld and %lld", name.c_str(),
                                              static_cast<long long>(lo), static_cast<long long>(hi)))};
  }
  return {v.value, errs::Error()};
}

serialx::Options PortOptions(const PortFlags& pf) {
  serialx::Options o;
  o.Device = pf.device;
  o.BaudRate = pf.baud;
  o.EnableDTR = pf.dtr;
  o.EnableRTS = pf.rts;
  return o;
}

std::ostream& OutOf(const LiveEnv& env) { return env.out != nullptr ? *env.out : console::Out(); }
std::ostream& ErrOf(const LiveEnv& env) { return env.err != nullptr ? *env.err : console::Err(); }

std::pair<stop::Source, errs::Error> LiveStopSource(const LiveEnv& env) {
  if (!env.captureSignals) return {stop::Source(), errs::Error()};
  return env.capture();
}

// Holds the port by reference, so the port must outlive it.
class LivePort::closer final : public stop::Waker {
 public:
  explicit closer(serialx::Port& p) : port_(p) {}
  void Wake() override { port_.Close(); }

 private:
  serialx::Port& port_;
};

// The closer is built from the member port_, since the parameter is already moved from; this
// relies on port_ being declared before closer_.
LivePort::LivePort(std::unique_ptr<serialx::Port> port, const stop::Token& tok)
    : port_(std::move(port)), tok_(tok), closer_(std::make_unique<closer>(*port_)) {
  tok_.Attach(closer_.get());
  // A stop that came before the attach would otherwise leave reads waiting.
  if (tok_.Cancelled()) port_->Close();
}

LivePort::~LivePort() {
  // Detach before the members are destroyed, so that the token keeps no pointer to a dead closer.
  tok_.Detach(closer_.get());
  port_->Close();
}

std::pair<std::unique_ptr<LivePort>, errs::Error> LivePort::Open(const serialx::Options& opts,
                                                                 const PortOpener& open, const stop::Token& tok) {
  auto [port, err] = open(opts);
  if (err) return {nullptr, errs::Error::Wrap("failed to open serial port", err)};
  return {std::unique_ptr<LivePort>(new LivePort(std::move(port), tok)), errs::Error()};
}

// A deadline 90 minutes away gives a 60 minute wait, so n == 0 without an error need not mean the
// deadline has passed; callers compare the clock themselves.
errs::Error LivePort::ReadUntil(LiveClock::time_point deadline, std::span<std::uint8_t> buf, std::size_t& n) {
  n = 0;
  if (tok_.Cancelled()) return tok_.Cause();
  const auto left = deadline - LiveClock::now();
  if (left <= LiveClock::duration::zero()) return errs::Error();
  // Waits past an hour are cut short: the caller asks again.
  const auto wait = std::min<std::chrono::nanoseconds>(left, std::chrono::hours(1));
  // A stop can close the port after the check above, and the failure is then reported as the stop.
  if (errs::Error err = port_->SetReadTimeout(wait)) return tok_.Cancelled() ? tok_.Cause() : err;
  errs::Error err = port_->Read(buf, n);
  // The token is consulted only on an error, so bytes read just as a stop arrives are still
  // delivered and the next call reports the stop.
  if (err && tok_.Cancelled()) return tok_.Cause();
  return err;
}

errs::Error LivePort::Write(std::span<const std::uint8_t> bytes) {
  std::size_t n = 0;
  errs::Error err = port_->Write(bytes, n);
  if (err && tok_.Cancelled()) return tok_.Cause();
  return err;
}

errs::Error LivePort::DiscardInput() { return port_->DiscardInput(); }

void LivePort::Close() { port_->Close(); }

}  // namespace orvtool
