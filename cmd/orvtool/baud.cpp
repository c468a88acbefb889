/*
 * Finds the speed a receiver talks at by listening at each candidate in turn and measuring how
 * much of what arrives lies in valid frames. CmdBaud parses the arguments into a BaudConfig and
 * passes it to RunBaud, which opens the port anew for every rate and gets one RateTally back from
 * each. A row is printed as soon as its rate is done, and the loop ends early on a clean result, a
 * stop, a lost device or a port no speed can open. The collected tallies then decide the closing
 * message and the exit status.
 */
#include "cmd/orvtool/baud.h"

#include <array>

#include "cmd/orvtool/portflags.h"
#include "internal/text/duration.h"
#include "internal/text/format.h"

namespace orvtool {

// Copies the splitter's totals over the old ones, so it is called once, when listening has ended.
// The rate, the opened mark and the failure text are left as they are.
void RateTally::Take(const scan::FrameSplitter& s) {
  bytes = s.Bytes();
  frames = s.Frames();
  badFrames = s.BadFrames();
  outside = s.Outside();
  outsideBetween = s.OutsideBetweenFrames();
  tailUnfinished = s.TailIsUnfinishedFrame();
}

double RateTally::OutsideShare() const { return scan::OutsideShare(outside, bytes); }

// Returns an index into tallies, or -1 when no rate showed a frame. The smallest share of bytes
// outside frames wins, then the larger number of frames, then the earlier rate. So 3 frames with a
// share of 0 beat 50 frames with a share of 0.1.
int BestRate(const std::vector<RateTally>& tallies) {
  int best = -1;
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    const RateTally& t = tallies[i];
    if (t.frames == 0) continue;
    if (best < 0) {
      best = static_cast<int>(i);
      continue;
    }
    const RateTally& b = tallies[static_cast<std::size_t>(best)];
    if (t.OutsideShare() < b.OutsideShare() || (t.OutsideShare() == b.OutsideShare() && t.frames > b.frames)) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

// The column widths match those in TallyRow: 7 for the rate, 8 for the bytes, 6 for the frames,
// with two spaces between. Change both together.
std::string TallyHeader() { return "   rate     bytes  frames  outside frames"; }

std::string TallyRow(const RateTally& t) {
  std::string row = text::Sprintf("%7lld  %8llu  %6llu", static_cast<long long>(t.rate),
                                  static_cast<unsigned long long>(t.bytes), static_cast<unsigned long long>(t.frames));
  // Without bytes there is no share to show. The dash is padded to the same ten characters as a
  // percentage, so the notes after it stay aligned; a share of 0.025 prints as "2.5 %".
  if (t.bytes > 0) row += text::Sprintf("  %6.1f %%", 100 * t.OutsideShare());
  else row += "       -  ";
  if (t.badFrames > 0) row += text::Sprintf("  %llu bad checksums", static_cast<unsigned long long>(t.badFrames));
  if (t.Clean()) row += "  clean";
  if (!t.failure.empty()) row += "  " + t.failure;
  return row;
}

// Keeps the order and any duplicates, since the rates are tried just as listed. One bad item
// rejects the whole list: "115200,0" gives an empty list and an error naming "0".
std::pair<std::vector<std::int64_t>, errs::Error> ParseRates(const std::string& list) {
  std::vector<std::int64_t> rates;
  std::string_view rest = list;
  while (true) {
    const std::size_t comma = rest.find(',');
    // For the last item comma is npos, and substr then takes all that is left.
    const std::string item(rest.substr(0, comma));
    const flag::IntResult r = flag::ParseDecimal(item);
    if (r.err != flag::NumError::kNone || r.value <= 0) {
      return {{}, errs::Error::New("invalid rate \"" + item + "\" in -rates")};
    }
    rates.push_back(r.value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return {rates, errs::Error()};
}

// Returns -1 when the command should go on, otherwise the exit status to end with. The
// configuration may be partly filled in when it returns a status.
int ParseBaudArgs(const std::vector<std::string>& args, const Env& env, BaudConfig* cfg) {
  std::string rates;
  CommandFlags flags("baud", "-d DEV [-rates LIST] [-listen DUR]",
                     "Listens at each speed in turn and counts the bytes that fall in valid frames\n"
                     "(ALS packets, RTCM 3 frames, NMEA sentences) against all bytes received, then\n"
                     "names the best speed. Stops early at a speed that shows only clean frames.\n"
                     "Default order: 115200, 230400, 460800, 921600, 38400, 57600, 19200, 9600, 4800.\n"
                     "Exit status 1 when no speed shows a valid frame. -b is not used: the speeds\n"
                     "come from -rates.\n");
  AddPortFlags(flags, &cfg->port);
  flags.String(&rates, "rates", "LIST", "speeds to try in this order, e.g. 115200,9600");
  flags.Wait(&cfg->listen, "listen", "DUR", "listen this long at each speed (default 1500ms)");
  std::vector<std::string> pos;
  if (int st = flags.Parse(args, pos, env); st >= 0) return st;
  // -b has no use here; only -d is required.
  if (errs::Error err = CheckPortFlags(cfg->port)) return flags.UsageError(err.Message(), env);
  // Trying several speeds makes no sense where the speed cannot be set, so such a port is refused
  // before anything is opened.
  if (!SetsSpeed(cfg->port.device)) {
    return flags.UsageError(cfg->port.device +
                                ": baud cannot set the speed of a raw TCP port (the server sets it; rfc2217:// lets "
                                "baud set each speed)",
                            env);
  }
  if (!pos.empty()) return flags.UsageError("unexpected argument \"" + pos[0] + "\"", env);
  // Without -rates the list already in the configuration stays in place.
  if (!rates.empty()) {
    auto [r, err] = ParseRates(rates);
    if (err) return flags.UsageError(err.Message(), env);
    cfg->rates = r;
  }
  return -1;
}

// True for errors that would come back at every rate, so RunBaud can give up at once. An error
// without a known kind counts as false, and the next rate is still tried.
bool SpeedCannotHelp(const errs::Error& openErr) {
  serialx::Kind k = serialx::Kind::kOther;
  if (!serialx::KindOf(openErr, &k)) return false;
  return k == serialx::Kind::kNotFound || k == serialx::Kind::kBusy || k == serialx::Kind::kPermissionDenied;
}

// Tells three cases apart over all rates together: never opened, bytes but no frame, and complete
// silence. The opened check comes first because a port that never opened has no bytes either and
// would pass for a silent receiver.
std::string NoFrameHint(const std::vector<RateTally>& tallies) {
  std::uint64_t bytes = 0;
  bool opened = false;
  for (const RateTally& t : tallies) {
    bytes += t.bytes;
    opened = opened || t.opened;
  }
  if (!opened) return "the port could not be opened at any speed (see the rows above)\n";
  if (bytes > 0) {
    return "no speed showed a valid frame, though bytes arrived: the receiver talks at a speed not tried\n"
           "(name more with -rates), or this is not the receiver's port\n";
  }
  return "no speed showed a valid frame: the receiver is silent, or it only answers when asked\n"
         "(try orvtool send with a harmless command at each speed)\n";
}

namespace {

// Listens at one speed; false when a stop was requested.
bool listenAt(const BaudConfig& cfg, std::int64_t rate, const Env& env, const stop::Token& tok, RateTally& t) {
  t.rate = rate;
  // Works on a copy of the port flags, so the rate of this round does not reach the caller's
  // configuration.
  PortFlags pf = cfg.port;
  pf.baud = rate;
  auto [port, openErr] = Session::Open(pf, PortOpener(env), env.now, tok);
  if (openErr) {
    t.failure = openErr.Message();
    t.refused = SpeedCannotHelp(openErr);
    // A failed open lets the loop go on to the next rate, unless a stop was requested.
    return !tok.Cancelled();
  }
  t.opened = true;
  scan::FrameSplitter splitter;
  bool stopped = false;
  std::array<std::uint8_t, 4096> buf{};
  // The end is taken from the port's clock after the open, so time spent opening does not shorten
  // the listening.
  const LiveClock::time_point end = port->Now() + std::chrono::duration_cast<LiveClock::duration>(cfg.listen);
  while (port->Now() < end) {
    std::size_t n = 0;
    errs::Error err = port->ReadUntil(end, buf, n);
    if (err) {
      // A stop also surfaces as a read error, so it is told apart first; otherwise Ctrl+C would be
      // reported as a lost device.
      stopped = port->Stopped();
      if (stopped) break;
      // A port that opened and then failed has gone away (unplugged, or a
      // receiver restarting): that says nothing about the speed.
      t.failure = "device lost: serial read error: " + err.Message();
      t.lost = true;
      break;
    }
    splitter.Feed(std::span<const std::uint8_t>(buf.data(), n));
  }
  // Reached after a stop or a lost device as well, so the row still shows what was heard until
  // then.
  t.Take(splitter);
  port->Close();
  return !stopped;
}

}  // namespace

int RunBaud(const BaudConfig& given, const Env& env) {
  std::ostream& out = env.out;
  BaudConfig cfg = given;
  if (errs::Error err = ResolveDevice(&cfg.port, env)) {
    out << err.Message() + "\n" << std::flush;
    return kExitProblems;
  }
  auto [stops, sigErr] = StopCapture::Start(env.capture);
  if (sigErr) {
    out << sigErr.Message() + "\n" << std::flush;
    return kExitProblems;
  }

  out << text::Sprintf("listening on %s for %s at each speed\n", cfg.port.device.c_str(),
                       text::FormatDuration(cfg.listen).c_str())
      << TallyHeader() + "\n"
      << std::flush;
  std::vector<RateTally> tallies;
  bool interrupted = false;
  const RateTally* lost = nullptr;
  for (std::int64_t rate : cfg.rates) {
    RateTally t;
    const bool goOn = listenAt(cfg, rate, env, stops.Token(), t);
    tallies.push_back(t);
    // Printed before any of the exits below, so the rate that ends the loop gets its row too.
    out << TallyRow(t) + "\n" << std::flush;
    if (!goOn) {
      interrupted = true;
      break;
    }
    if (t.lost) {
      // The pointer into the vector stays valid only because the loop ends here; another push_back
      // could move the elements.
      lost = &tallies.back();
      break;
    }
    if (t.refused) break;
    if (t.Clean()) break;
  }
  stops.Release();

  std::string tail = interrupted ? "interrupted\n" : "";
  const int best = BestRate(tallies);
  if (lost != nullptr) {
    // Not the silent-receiver hint: the speeds not yet tried were never heard.
    tail += text::Sprintf(
        "%s went away while listening at %lld (unplugged, or the receiver restarted?): "
        "run baud again once it is back\n",
        cfg.port.device.c_str(), static_cast<long long>(lost->rate));
    if (best >= 0) {
      tail += text::Sprintf("best rate so far: %lld\n",
                            static_cast<long long>(tallies[static_cast<std::size_t>(best)].rate));
    }
    out << tail << std::flush;
    return kExitProblems;
  }
  // A refused open ends the loop, so only the last tally can carry the mark.
  if (!tallies.empty() && tallies.back().refused) {
    tail += text::Sprintf("%s cannot be opened, whatever the speed: the other speeds were not tried\n",
                          cfg.port.device.c_str());
    out << tail << std::flush;
    return kExitProblems;
  }
  if (best < 0) {
    tail += NoFrameHint(tallies);
    out << tail << std::flush;
    return kExitProblems;
  }
  tail += text::Sprintf("best rate: %lld\n", static_cast<long long>(tallies[static_cast<std::size_t>(best)].rate));
  out << tail << std::flush;
  // After an interrupt the best rate so far is still named, but the status reports a problem
  // because the remaining rates were not heard.
  return interrupted ? kExitProblems : kExitOK;
}

int CmdBaud(const std::vector<std::string>& args, const Env& env) {
  BaudConfig cfg;
  if (int st = ParseBaudArgs(args, env, &cfg); st >= 0) return st;
  return RunBaud(cfg, env);
}

}  // namespace orvtool
