#include "cmd/orvtool/liveport.h"

#include <algorithm>
#include <cmath>

#include "internal/console/console.h"
#include "internal/text/format.h"

namespace orvtool {

void AddPortFlags(flagx::FlagSet& fs, PortFlags* pf) {
  fs.String(&pf->device, "d", "", "serial device path (e.g. COM3 or /dev/ttyUSB0)");
  fs.Int(&pf->baud, "b", 230400, "serial baud rate");
  fs.Bool(&pf->dtr, "dtr", false, "assert DTR line after opening the serial port");
  fs.Bool(&pf->rts, "rts", false, "assert RTS line after opening the serial port");
}

errs::Error CheckPortFlags(const PortFlags& pf) {
  if (pf.device.empty()) return errs::Error::New("missing -d serial device");
  if (pf.baud <= 0) return errs::Error::New(text::Sprintf("invalid baud rate %lld", static_cast<long long>(pf.baud)));
  return errs::Error();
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

class LivePort::closer final : public stop::Waker {
 public:
  explicit closer(serialx::Port& p) : port_(p) {}
  void Wake() override { port_.Close(); }

 private:
  serialx::Port& port_;
};

LivePort::LivePort(std::unique_ptr<serialx::Port> port, const stop::Token& tok)
    : port_(std::move(port)), tok_(tok), closer_(std::make_unique<closer>(*port_)) {
  tok_.Attach(closer_.get());
  // A stop that came before the attach would otherwise leave reads waiting.
  if (tok_.Cancelled()) port_->Close();
}

LivePort::~LivePort() {
  tok_.Detach(closer_.get());
  port_->Close();
}

std::pair<std::unique_ptr<LivePort>, errs::Error> LivePort::Open(const serialx::Options& opts,
                                                                 const PortOpener& open, const stop::Token& tok) {
  auto [port, err] = open(opts);
  if (err) return {nullptr, errs::Error::Wrap("failed to open serial port", err)};
  return {std::unique_ptr<LivePort>(new LivePort(std::move(port), tok)), errs::Error()};
}

errs::Error LivePort::ReadUntil(LiveClock::time_point deadline, std::span<std::uint8_t> buf, std::size_t& n) {
  n = 0;
  if (tok_.Cancelled()) return tok_.Cause();
  const auto left = deadline - LiveClock::now();
  if (left <= LiveClock::duration::zero()) return errs::Error();
  // Waits past an hour are cut short: the caller asks again.
  const auto wait = std::min<std::chrono::nanoseconds>(left, std::chrono::hours(1));
  if (errs::Error err = port_->SetReadTimeout(wait)) return tok_.Cancelled() ? tok_.Cause() : err;
  errs::Error err = port_->Read(buf, n);
  if (err && tok_.Cancelled()) return tok_.Cause();
  return err;
}

errs::Error LivePort::Write(std::span<const std::uint8_t> bytes) {
  std::size_t n = 0;
  errs::Error err = port_->Write(bytes, n);
  if (err && tok_.Cancelled()) return tok_.Cause();
  return err;
}

void LivePort::Close() { port_->Close(); }

ParsedArgs ParseAnywhere(flagx::FlagSet& fs, const std::vector<std::string>& args) {
  ParsedArgs res;
  std::vector<std::string> rest = args;
  for (;;) {
    flagx::Result r = fs.Parse(rest);
    if (r.outcome == flagx::Outcome::kHelp) {
      res.outcome = ParsedArgs::kHelp;
      return res;
    }
    if (r.outcome == flagx::Outcome::kFailed) {
      res.outcome = ParsedArgs::kFailed;
      res.message = r.message;
      return res;
    }
    if (r.rest.empty()) return res;
    // After "--" everything is an operand.
    const bool dashdash = rest.size() > r.rest.size() && rest[rest.size() - r.rest.size() - 1] == "--";
    if (dashdash) {
      res.operands.insert(res.operands.end(), r.rest.begin(), r.rest.end());
      return res;
    }
    res.operands.push_back(r.rest.front());
    rest.assign(r.rest.begin() + 1, r.rest.end());
  }
}

std::pair<std::chrono::nanoseconds, errs::Error> ParseDuration(std::string_view s) {
  const std::string orig(s);
  auto bad = [&] { return std::pair{std::chrono::nanoseconds(0), errs::Error::New("invalid duration \"" + orig + "\"")}; };
  if (s == "0") return {std::chrono::nanoseconds(0), errs::Error()};
  if (s.empty()) return bad();
  double total = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    double v = 0, scale = 0;
    bool digits = false;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.'); ++i) {
      if (s[i] == '.') {
        if (scale != 0) return bad();
        scale = 1;
        continue;
      }
      digits = true;
      if (scale != 0) {
        scale /= 10;
        v += (s[i] - '0') * scale;
      } else {
        v = v * 10 + (s[i] - '0');
      }
    }
    if (!digits) return bad();
    std::size_t j = i;
    while (j < s.size() && !((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
    const std::string_view unit = s.substr(i, j - i);
    double ns = 0;
    if (unit == "ns") ns = 1;
    else if (unit == "us" || unit == "\u00b5s") ns = 1e3;
    else if (unit == "ms") ns = 1e6;
    else if (unit == "s") ns = 1e9;
    else if (unit == "m") ns = 60e9;
    else if (unit == "h") ns = 3600e9;
    else return bad();
    total += v * ns;
    s.remove_prefix(j);
  }
  if (total > 9.2e18) return bad();
  return {std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(total))), errs::Error()};
}

}  // namespace orvtool
