#include "cmd/orvello/flags.h"

#include <sstream>
#include <string_view>

#include "internal/console/console.h"
#include "internal/flag/flag.h"
#include "internal/fsys/path.h"
#include "internal/text/format.h"

namespace orvello {
namespace {

// The largest millisecond count whose nanoseconds still fit a signed 64-bit
// duration.
constexpr std::int64_t kMaxMillis = 9223372036854;

// The last element of the program's path as typed. Windows rules apply on
// every platform so the usage text reads the same wherever it is produced.
std::string programName(std::string_view path) { return fsys::BaseName(path, '\\'); }

std::string usageText(const std::vector<std::string>& args) {
  std::ostringstream os;
  printUsage(os, args.empty() ? std::string() : args[0]);
  return os.str();
}

}  // namespace

// This text is fixed as it stands, since operators' scripts and documents
// read it. So it still shows -b as required although -b has a default
// (230400), and it leaves out -test, -dtr, -rts and -read-timeout on
// purpose: the README's options table is where those are found. The
// parser's own list (flag::FlagSet::WriteDefaults) is not printed for the
// same reason.
void printUsage(std::ostream& err, const std::string& argv0) {
  err << "Usage: " << programName(argv0) << " -d <device> -b <baud> [options]\n\nOptions:\n"
      << "  -d string\n"
      << "        Serial device path (required)\n"
      << "  -b int\n"
      << "        Serial baud rate (required)\n"
      << "  -c string\n"
      << "        Path to command file; interactive menu if omitted\n"
      << "  -i int\n"
      << "        Interval between commands in milliseconds (default 100)\n"
      << "  -h\n"
      << "        Show this help and exit\n";
}

flagsResult readFlags(const std::vector<std::string>& args) {
  flagsResult res;
  config& cfg = res.cfg;

  std::int64_t intervalMs = 0;
  std::int64_t readTimeoutMs = 0;
  bool dtr = false;
  bool rts = false;
  flag::FlagSet fs;
  fs.String(&cfg.device, "d", "", "serial device path (e.g. COM3 or /dev/ttyUSB0)");
  fs.Int(&cfg.baud, "b", 230400, "serial baud rate");
  fs.String(&cfg.commandFile, "c", "", "path to command file");
  fs.Int(&intervalMs, "i", 100, "interval between commands in milliseconds");
  fs.Bool(&cfg.test, "test", false, "dump raw serial data to stdout without sending commands");
  fs.Bool(&dtr, "dtr", false, "assert DTR line after opening the serial port");
  fs.Bool(&rts, "rts", false, "assert RTS line after opening the serial port");
  fs.Int(&readTimeoutMs, "read-timeout", 200, "serial read timeout in milliseconds (0 disables timeout)");

  if (args.size() <= 1) {
    res.exit = true;
    res.status = 0;
    res.errText = usageText(args);
    return res;
  }

  flag::Result parsed = fs.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  switch (parsed.outcome) {
    case flag::Outcome::kParsed:
      break;
    case flag::Outcome::kHelp:
      res.exit = true;
      res.status = 0;
      res.errText = usageText(args);
      return res;
    case flag::Outcome::kFailed:
      res.exit = true;
      res.status = 2;
      res.errText = parsed.message + "\n" + usageText(args);
      return res;
  }

  auto fail = [&res](std::string msg) {
    res.err = errs::Error::New(std::move(msg));
    return res;
  };

  if (intervalMs < 0) return fail("interval must be non-negative");
  if (intervalMs > kMaxMillis) {
    return fail(text::Sprintf("interval must be at most %lld milliseconds", static_cast<long long>(kMaxMillis)));
  }
  cfg.interval = std::chrono::milliseconds(intervalMs);

  if (readTimeoutMs < 0) return fail("read-timeout must be non-negative");
  if (readTimeoutMs > kMaxMillis) {
    return fail(text::Sprintf("read-timeout must be at most %lld milliseconds", static_cast<long long>(kMaxMillis)));
  }
  cfg.readTimeout = std::chrono::milliseconds(readTimeoutMs);

  cfg.dtr = dtr;
  cfg.rts = rts;

  if (cfg.test) {
    if (cfg.device.empty()) return fail("test mode requires -d serial device");
    if (cfg.baud <= 0) return fail(text::Sprintf("invalid baud rate %lld", static_cast<long long>(cfg.baud)));
    return res;
  }
  if (cfg.device.empty()) return fail("missing -d serial device");
  if (cfg.baud <= 0) return fail(text::Sprintf("invalid baud rate %lld", static_cast<long long>(cfg.baud)));
  if (!cfg.commandFile.empty()) cfg.mode = modeCustom;
  return res;
}

std::pair<config, errs::Error> parseFlags(const std::vector<std::string>& args, std::ostream& err) {
  flagsResult res = readFlags(args);
  if (res.exit) {
    err << res.errText;
    err.flush();
    console::Exit(res.status);
  }
  return {res.cfg, res.err};
}

}  // namespace orvello
