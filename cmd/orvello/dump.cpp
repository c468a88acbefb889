#include "cmd/orvello/dump.h"

#include <array>
#include <memory>

#include "cmd/orvello/tasks.h"
#include "internal/chans/chans.h"
#include "internal/console/console.h"
#include "internal/stop/stop.h"
#include "internal/text/format.h"

namespace orvello {
namespace {

// Closes the port when a stop is requested, so that a read waiting without a
// time-out ends at once instead of at the next byte.
class portCloser final : public stop::Waker {
 public:
  explicit portCloser(serialx::Port& p) : port_(p) {}
  void Wake() override { port_.Close(); }

 private:
  serialx::Port& port_;
};

}  // namespace

std::string formatHex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  if (bytes.empty()) return s;
  s.reserve(bytes.size() * 3 - 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) s.push_back(' ');
    s.push_back(digits[bytes[i] >> 4]);
    s.push_back(digits[bytes[i] & 0x0F]);
  }
  return s;
}

runOutcome runSerialDumpWith(const config& cfg, const runEnv& env) {
  std::ostream& out = env.out != nullptr ? *env.out : console::Out();

  stop::Source src;
  if (env.captureSignals) {
    auto [captured, err] = stop::Source::WithSignals();
    if (err) return {1, signalCaptureFailure(err)};
    src = std::move(captured);
  }
  const stop::Token tok = src.GetToken();

  console::LogTo(out, text::Sprintf("running in --test mode; dumping serial data from %s @ %lld baud",
                                    cfg.device.c_str(), static_cast<long long>(cfg.baud)));

  auto opened = env.openPort(portOptions(cfg));
  if (opened.second) return {1, "failed to open serial port: " + opened.second.Message()};
  // A plain name rather than a structured binding: the handlers below capture it.
  const std::unique_ptr<serialx::Port>& port = opened.first;

  portCloser closer(*port);
  tok.Attach(&closer);
  struct detachCloserOnReturn {
    const stop::Token& t;
    portCloser* c;
    ~detachCloserOnReturn() { t.Detach(c); }
  } detachGuard{tok, &closer};

  // One handler per way a read can end.
  auto onData = [&](std::span<const std::uint8_t> bytes) {
    out << text::Sprintf("serial dump (%zu bytes): ", bytes.size()) + formatHex(bytes) + "\n";
  };
  auto onEndOfStream = [&](std::size_t n) {
    // A device that keeps reporting its end would otherwise be re-read in a
    // tight loop.
    if (n == 0) chans::SleepFor(tok, endOfStreamBackoff);
  };
  auto onStop = [&]() -> runOutcome {
    console::LogTo(out, "test mode exiting: " + tok.Cause().Message());
    port->Close();
    src.Release();
    return {};
  };
  auto onReadFailure = [&](const errs::Error& err) -> runOutcome {
    // The stop request closed the port under the read: not a failure.
    if (tok.Cancelled()) return onStop();
    return {1, "serial dump read error: " + err.Message()};
  };

  std::array<std::uint8_t, 4096> buf{};
  for (;;) {
    if (tok.Cancelled()) return onStop();
    std::size_t n = 0;
    errs::Error err = port->Read(buf, n);
    if (n > 0) onData(std::span<const std::uint8_t>(buf.data(), n));
    if (!err) continue;
    if (err.Is(errs::EndOfStream())) {
      onEndOfStream(n);
      continue;
    }
    return onReadFailure(err);
  }
}

void runSerialDump(const config& cfg) {
  runOutcome o = runSerialDumpWith(cfg, runEnv{});
  if (o.status != 0) console::Fatal(o.fatal);
}

}  // namespace orvello
