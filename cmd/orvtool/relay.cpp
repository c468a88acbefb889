// orvtool relay: the options and the glue; the endpoints and the engine are
// internal/relay, the protocol internal/ntrip.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/monitor.h"
#include "cmd/orvtool/pagefile.h"
#include "cmd/orvtool/portflags.h"
#include "cmd/orvtool/relay_view.h"
#include "cmd/orvtool/relay_watch.h"
#include "internal/expect/expect.h"
#include "internal/fsys/file.h"
#include "internal/fsys/read.h"
#include "internal/fsys/replace.h"
#include "internal/nmea/gga.h"
#include "internal/ntrip/request.h"
#include "internal/orbit/geodesy.h"
#include "internal/relay/relay.h"
#include "internal/report/htmlpage.h"
#include "internal/report/jsonout.h"
#include "internal/report/sky.h"
#include "internal/termview/display.h"
#include "internal/termview/view.h"
#include "internal/text/format.h"
#include "internal/version/version.h"

namespace orvtool {

namespace {

constexpr const char* kPasswordVariable = "ORVTOOL_NTRIP_PASSWORD";

// The first line of a file, without its line end.
std::pair<std::string, errs::Error> firstLine(const std::string& path) {
  auto [f, err] = fsys::InputFile::Open(path);
  if (err) return {"", err};
  std::string line;
  char buf[512];
  for (;;) {
    // Reading ends with the chunk that holds the first newline, or once more than 4096 bytes are
    // in hand, so a large file without line ends is not read whole.
    auto [n, rerr] = f->Read(buf, sizeof buf);
    if (rerr) return {"", rerr};
    if (n == 0) break;
    line.append(buf, n);
    if (line.find('\n') != std::string::npos || line.size() > 4096) break;
  }
  // Without a newline, find gives npos and substr keeps the whole text. "abc\r\n" becomes "abc\r"
  // here and "abc" after the next line. An empty file gives an empty string and no error.
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return {line, {}};
}

// Turns a list such as "1005,1077" into a set, so a repeated type counts once. The second value is
// the error text; empty means the list was good, and otherwise the set holds just the words before
// the bad one.
std::pair<std::set<int>, std::string> parseTypes(const std::string& list) {
  std::set<int> out;
  std::size_t at = 0;
  // The test is <= so that the empty word after a trailing comma is looked at too. For "1005,1077"
  // (9 characters) at goes 0, 5, 10, and 10 ends the loop.
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string word = list.substr(at, comma - at);
    const flag::IntResult n = flag::ParseDecimal(word);
    // RTCM message numbers are 12 bits wide, so 4095 is the largest; 0 and 4096 are both refused.
    if (n.err != flag::NumError::kNone || n.value < 1 || n.value > 4095)
      return {out, "-types: \"" + word + "\" is not an RTCM message type"};
    out.insert(static_cast<int>(n.value));
    at = comma + 1;
  }
  return {out, ""};
}

// CmdRelay looks up the password variable only when an endpoint is one of these two kinds.
bool isNTRIP(const relay::EndpointName& s) {
  return s.kind == relay::Kind::kNTRIPClient || s.kind == relay::Kind::kNTRIPServer;
}

// Writes the end-of-run report as one JSON document or as text. The JSON branch does not print
// notes, so the caller has to send them elsewhere first. An empty rover means no destination is
// read back.
void printSummary(std::ostream& out, const std::vector<relay::EndpointStats>& stats, const RelayWatch& watch,
                  const std::vector<expect::Verdict>& verdicts, const std::string& notes, bool json,
                  const std::string& rover, LiveClock::time_point now) {
  if (json) {
    nlohmann::json doc;
    doc["command"] = "relay";
    doc["latency"] = LatencyJSON(watch.Latency());
    if (watch.Judging()) doc["expectations"] = expect::VerdictsJSON(verdicts);
    if (!rover.empty()) {
      nlohmann::json r = watch.RoverJSON();
      // A rover that sent no GGA still gets its object, with a null fix and a count of 0, so a
      // script can tell it from a run that had no rover.
      if (r.is_null()) r = {{"fix", nullptr}, {"gga_read", 0}};
      r["endpoint"] = rover;
      doc["rover"] = r;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const relay::EndpointStats& s : stats) {
      nlohmann::json e = {{"endpoint", s.name}, {"role", s.source ? "source" : "destination"},
                          {"state", s.state},   {"bytes", s.bytes},
                          {"frames", s.frames}, {"connects", s.connects}};
      if (!s.source) e["missed_bytes"] = s.missed;
      // A destination reports its client counts even at zero; a source reports them only once it
      // has seen a client.
      if (!s.source || s.clientsSeen > 0) {
        e["clients"] = s.clients;
        e["clients_seen"] = s.clientsSeen;
        e["slow_clients_dropped"] = s.slowDropped;
      }
      if (s.source) e["types"] = s.types;
      if (s.source && s.ggaSent > 0) e["gga_sent"] = s.ggaSent;
      list.push_back(e);
    }
    doc["endpoints"] = list;
    out << report::JSONText(doc) << std::flush;
    return;
  }
  out << "relay summary\n";
  for (const relay::EndpointStats& s : stats) {
    out << text::Sprintf("  %-4s %s: %llu bytes, %llu frames", s.source ? "from" : "to", s.name.c_str(),
                         static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.frames));
    if (!s.source) out << text::Sprintf(", %llu bytes missed", static_cast<unsigned long long>(s.missed));
    if (s.ggaSent > 0) out << text::Sprintf(", %llu GGA sent", static_cast<unsigned long long>(s.ggaSent));
    if (s.clientsSeen > 0) {
      out << text::Sprintf(", %llu client%s seen, %llu dropped as too slow",
                           static_cast<unsigned long long>(s.clientsSeen), s.clientsSeen == 1 ? "" : "s",
                           static_cast<unsigned long long>(s.slowDropped));
    }
    out << "; " << (s.state.empty() ? "idle" : s.state) << '\n';
    if (s.source && !s.types.empty()) out << "       types " << s.types << '\n';
    // Latency is measured on the source's stream, so its line goes under the source and only when
    // epochs were seen.
    if (s.source && watch.Latency().Epochs() > 0) out << "       " << LatencyLine(watch.Latency()) << '\n';
  }
  if (!rover.empty()) {
    // RoverLine comes back empty when there is nothing to tell, and the summary then says so by
    // the rover's name.
    const std::string l = watch.RoverLine(now);
    out << "  " << (l.empty() ? "rover  no GGA from " + rover : l) << '\n';
  }
  for (const std::string& l : expect::VerdictLines(verdicts)) out << l << '\n';
  out << notes << std::flush;
}

// A destination port, written by a thread of its own so that a slow line
// never holds up the relay: units wait in a bounded queue, and one that
// finds it full is missed whole. A rover's port is read back as well, on a
// third thread (a port takes one reader and one writer at once).
class portWriter {
 public:
  using ReadBack = std::function<void(std::span<const std::uint8_t>)>;
  // The threads start in the body, after the members they use have been built. readBack is called
  // on the reader thread, so what it touches must allow for that.
  portWriter(std::unique_ptr<Session> s, std::size_t limit, ReadBack readBack = nullptr)
      : session_(std::move(s)), limit_(limit) {
    thread_ = std::thread([this] { run(); });
    if (readBack) reader_ = std::thread([this, rb = std::move(readBack)] { readLoop(rb); });
  }
  // Setting done_ under the lock keeps run() from missing it between testing its condition and
  // going to sleep. Units still queued are dropped, a write under way is waited for, and the
  // reader sees done_ after its current read, which is given 200 ms.
  ~portWriter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (reader_.joinable()) reader_.join();
  }
  portWriter(const portWriter&) = delete;
  portWriter& operator=(const portWriter&) = delete;

  // Queues a copy of one unit and returns without waiting for the port. Once a write has failed,
  // err_ is never cleared, so each later call returns an error.
  errs::Error Push(std::span<const std::uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    if (err_) return err_;
    // The limit is in bytes. With a limit of 1000 and 900 queued, a unit of 200 is refused whole
    // while one of 100 still fits, so no unit is ever cut in two.
    if (queued_ + bytes.size() > limit_) return errs::Error::New("the port is behind: units missed");
    queue_.emplace_back(bytes.begin(), bytes.end());
    queued_ += bytes.size();
    cv_.notify_all();
    return {};
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
      // Tested before the queue is looked at, so a stop does not wait for a backlog to drain over
      // a slow line.
      if (done_) return;
      std::vector<std::uint8_t> unit = std::move(queue_.front());
      queue_.pop_front();
      // The write happens without the lock, so Push can go on queueing meanwhile.
      lock.unlock();
      errs::Error err = session_->Write(unit);
      lock.lock();
      // Subtracted only now, so that a unit being written still counts against the limit.
      queued_ -= unit.size();
      // An error that comes from stopping the session is not kept as a fault of the port.
      if (err && !session_->Stopped()) err_ = errs::Error::Wrap("serial write error", err);
    }
  }

  // Until the end, or the port fails (its writes then say so).
  void readLoop(const ReadBack& rb) {
    std::vector<std::uint8_t> buf(1024);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (done_) return;
      }
      std::size_t n = 0;
      // The short deadline bounds how long a stop can go unnoticed on a silent port.
      const errs::Error err = session_->ReadUntil(session_->Now() + std::chrono::milliseconds(200), buf, n);
      // Bytes that arrived before an error are handed on first.
      if (n > 0) rb(std::span<const std::uint8_t>(buf.data(), n));
      if (err) return;
    }
  }

  // Used by both threads without mu_: one only writes to it and the other only reads.
  std::unique_ptr<Session> session_;
  std::size_t limit_;
  // Guards queue_, queued_, done_ and err_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<std::uint8_t>> queue_;
  // Bytes in queue_ plus those of the unit being written.
  std::size_t queued_ = 0;
  bool done_ = false;
  errs::Error err_;
  std::thread thread_, reader_;
};

}  // namespace

// Checks all options first, so a usage error is reported before any port is opened. It then builds
// the relay's callbacks, opens the serial ports, starts a thread for a serial or standard input
// source and runs the relay on the calling thread. The callbacks and threads refer to locals of
// this function, so declaration order matters: rows, viewMu and watch are declared before
// serialDests and so outlive the port threads that use them.
int CmdRelay(const std::vector<std::string>& args, const Env& env) {
  CommandFlags flags("relay", "-from SOURCE -to DEST [-to DEST ...] [options]",
                     "Passes every byte of SOURCE to every DEST unchanged and in order, until Ctrl+C\n"
                     "or the end of -for, then prints a summary. Endpoints: a serial device (as -d of\n"
                     "send names one: a path, COM3, serial:SN, usb:VID:PID, rfc2217://HOST:PORT); - for\n"
                     "standard input or output; ntrip://[USER@]HOST[:PORT]/MOUNT (read from a caster);\n"
                     "ntrips://[USER@]HOST[:PORT]/MOUNT (upload to a caster); ntripc://[HOST]:PORT/MOUNT\n"
                     "(serve the stream as a caster); tcp://HOST:PORT (connect) or tcp://:PORT (listen);\n"
                     "file:PATTERN (append; %Y %m %d %H %M in PATTERN start a new file, UTC).\n"
                     "The NTRIP password comes from ORVTOOL_NTRIP_PASSWORD or -password-file, never\n"
                     "from the command line. A terminal shows a row per endpoint, redrawn in place;\n"
                     "elsewhere each state change is one line.\n");
  std::string from, passwordFile, typesList, html;
  std::optional<std::string> expect;  // an empty value is an error, not "no rules"
  std::vector<std::string> to;
  std::int64_t revision = 2;
  std::chrono::nanoseconds duration{0};
  bool json = false, noReconnect = false;
  PortFlags port;
  flags.String(&from, "from", "SOURCE", "where the stream comes from (see above)");
  flags.Strings(&to, "to", "DEST", "where it goes; repeat for several");
  flags.Int(&revision, "ntrip", "N", "NTRIP revision to speak, 1 or 2 (default 2)", 1, 2);
  flags.String(&passwordFile, "password-file", "FILE", "read the NTRIP password from the first line of FILE");
  flags.String(&typesList, "types", "LIST", "forward only whole frames of these RTCM types, e.g. 1005,1077,1087");
  flags.Wait(&duration, "for", "DUR", "stop after DUR (e.g. 30s); default: until Ctrl+C");
  flags.Bool(&json, "json", "print the final summary as one JSON document");
  flags.Bool(&noReconnect, "no-reconnect", "end with status 1 when the source is lost or refused, instead of retrying");
  flags.Int(&port.baud, "b", "N", "serial baud rate of a serial endpoint (default 230400)");
  flags.Bool(&port.dtr, "dtr", "assert DTR line after opening a serial endpoint");
  flags.Bool(&port.rts, "rts", "assert RTS line after opening a serial endpoint");
  flags.String(&expect, "expect", "RULES",
               "judge the source's stream by RULES, e.g. 1005@10s,1077@1s,latency<=1.5s (see the manual); status 1 if "
               "one fails");
  flags.String(&html, "html", "REPORT",
               "write an HTML page of pictures and tables of the source's stream when it ends");
  // Negative until given: no duration reads as one.
  std::chrono::nanoseconds ggaEvery{-1};
  std::string ggaPosition;
  flags.Wait(&ggaEvery, "gga-every", "DUR",
             "with -from ntrip://, send the caster the rover's GGA (read back from the first serial -to) every DUR "
             "(default 10s)");
  flags.String(&ggaPosition, "gga-position", "LAT,LON,H",
               "with -from ntrip://, send the caster a GGA of this position (degrees, metres on WGS-84) instead");
  std::vector<std::string> pos;
  // A negative result means go on; any other is the exit status, for help or a bad option.
  if (int st = flags.Parse(args, pos, env); st >= 0) return st;
  if (!pos.empty()) return flags.UsageError("unexpected argument \"" + pos[0] + "\"", env);
  if (from.empty()) return flags.UsageError("missing -from SOURCE", env);
  if (to.empty()) return flags.UsageError("missing -to DEST", env);
  if (port.baud <= 0)
    return flags.UsageError(text::Sprintf("invalid baud rate %lld", static_cast<long long>(port.baud)), env);
  std::vector<expect::ExpectRule> rules;
  if (expect) {
    auto [r, err] = expect::ParseExpectations(*expect);
    if (err) return flags.UsageError("-expect: " + err.Message(), env);
    rules = std::move(r);
  }

  relay::Config cfg;
  {
    // The flag says which side is parsed: true for the source, false for a destination.
    auto [ep, err] = relay::ParseEndpoint(from, true);
    if (err) return flags.UsageError("-from " + err.Message(), env);
    cfg.from = ep;
  }
  bool toStdout = false, anyNTRIP = isNTRIP(cfg.from);
  for (const std::string& t : to) {
    auto [ep, err] = relay::ParseEndpoint(t, false);
    if (err) return flags.UsageError("-to " + err.Message(), env);
    toStdout = toStdout || ep.kind == relay::Kind::kStdio;
    anyNTRIP = anyNTRIP || isNTRIP(ep);
    cfg.to.push_back(ep);
  }
  // Has to be worked out before the next line fills in the default, after which a given interval
  // could not be told from the default one.
  const bool ggaGiven = ggaEvery.count() >= 0 || !ggaPosition.empty();
  if (ggaEvery.count() < 0) ggaEvery = std::chrono::seconds(10);
  if (ggaGiven && cfg.from.kind != relay::Kind::kNTRIPClient) {
    return flags.UsageError("-gga-every and -gga-position need -from ntrip://: only a caster is sent the rover's GGA",
                            env);
  }
  // The default of 10s passes, so only a given value can fail here: 0s or 500ms, for example.
  if (ggaEvery < std::chrono::seconds(1)) {
    return flags.UsageError("-gga-every: at least 1s (a caster takes a position, not a stream of them)", env);
  }
  std::optional<rtcm::Geodetic> fixedPosition;
  if (!ggaPosition.empty()) {
    auto [p, err] = report::ParsePosition(ggaPosition);
    if (err) return flags.UsageError("-gga-position: " + err.Message(), env);
    fixedPosition = orbit::ToGeodetic(p);
  }
  if (!html.empty()) {
    // Neither a device nor a log of this run may be taken for the page.
    std::vector<std::string> others;
    if (cfg.from.kind == relay::Kind::kExternal) others.push_back(cfg.from.text);
    for (const relay::EndpointName& ep : cfg.to) {
      if (ep.kind == relay::Kind::kExternal || ep.kind == relay::Kind::kFile) others.push_back(ep.text);
    }
    if (std::string why = PagePathConflict(html, others); !why.empty()) return flags.UsageError(why, env);
  }
  if (!typesList.empty()) {
    auto [types, msg] = parseTypes(typesList);
    if (!msg.empty()) return flags.UsageError(msg, env);
    cfg.types = std::move(types);
  }
  cfg.revision = static_cast<int>(revision);
  // A password file wins over the environment variable, which is read only when an NTRIP endpoint
  // is in use. Whichever way the password came, the check below sees it, an empty one included.
  if (!passwordFile.empty()) {
    auto [line, err] = firstLine(passwordFile);
    if (err) return flags.UsageError("-password-file: " + err.Message(), env);
    cfg.password = line;
  } else if (anyNTRIP && env.getenv) {
    cfg.password = env.getenv(kPasswordVariable);
  }
  if (!ntrip::ValidPassword(cfg.password, cfg.revision)) {
    return flags.UsageError(cfg.revision == 1 ? "the password holds a control character or a space, which revision 1 "
                                                "cannot send"
                                              : "the password holds a control character",
                            env);
  }
  cfg.noReconnect = noReconnect;
  cfg.agent = "orvtool/" + std::string(version::Number());
  cfg.now = env.now;
  cfg.wallNow = env.wallNow;
  cfg.out = &env.out;
  // The view goes where the stream does not; with -json standard output
  // holds the one document.
  std::ostream& view = toStdout || json ? env.err : env.out;
  // A terminal gets a row per endpoint redrawn in place (the changes
  // listed below them); anything else gets a line per change.
  const termview::Display display = toStdout || json ? termview::Display::kLines : env.display();
  RelayView rows(env.now());
  std::optional<termview::ViewWriter> screen;
  // Stays empty unless the view is a redrawn terminal; the code below tests screen to choose
  // between rows and lines.
  if (display == termview::Display::kScreen) screen.emplace(env.out, termview::Display::kScreen, env.windowSize);
  // Events come from the relay's thread and from a rover's reader.
  std::mutex viewMu;
  // The lock keeps lines from two threads apart and guards rows, which the drawing code in Run
  // also reads.
  cfg.event = [&view, &viewMu, &screen, &rows, &env](const std::string& line) {
    std::lock_guard<std::mutex> lock(viewMu);
    if (screen) {
      rows.Event(line, env.now());
    } else {
      view << "relay: " << line << '\n' << std::flush;
    }
  };
  RelayWatch watch(env.now(), std::move(rules), !html.empty());
  cfg.watch = [&watch, &env](std::span<const std::uint8_t> bytes) { watch.Feed(bytes, env.now(), env.wallNow()); };
  // The rover: the first serial destination, whose GGA is read back.
  std::optional<std::size_t> rover;
  for (std::size_t k = 0; k < cfg.to.size() && !rover; ++k) {
    if (cfg.to[k].kind == relay::Kind::kExternal) rover = k;
  }
  // GGA needs a position to send: without a serial destination or a fixed position, the callback
  // stays unset.
  if (cfg.from.kind == relay::Kind::kNTRIPClient && (rover || fixedPosition)) {
    cfg.ggaEvery = ggaEvery;
    // A given position wins over the rover's even when both exist. The sentence is built anew on
    // each call, so it carries the current time; p is copied into the lambda.
    if (fixedPosition) {
      cfg.gga = [p = *fixedPosition, &env] { return nmea::MakeGGA(p.latitude, p.longitude, p.height, env.wallNow()); };
    } else {
      cfg.gga = [&watch] { return watch.RoverGGA(); };
    }
  }

  // Before the run: it is not spent for a page that cannot be kept.
  if (!html.empty()) {
    if (errs::Error err = fsys::CheckWritable(html)) {
      env.err << "orvtool relay: failed to write the HTML report: " << err.Message() << '\n';
      return kExitProblems;
    }
  }

  // Started before any port is opened, because each session is given its token.
  auto [started, capErr] = StopCapture::Start(env.capture);
  StopCapture capture = std::move(started);
  if (capErr) {
    env.err << "orvtool relay: " << capErr.Message() << '\n';
    return kExitProblems;
  }
  const stop::Token tok = capture.Token();

  // Serial endpoints are opened here, through the session every live command
  // uses; each destination port is written by a thread of its own.
  std::vector<std::unique_ptr<portWriter>> serialDests(cfg.to.size());
  for (std::size_t k = 0; k < cfg.to.size(); ++k) {
    if (cfg.to[k].kind != relay::Kind::kExternal) continue;
    // Each destination gets its own copy of the shared options, since ResolveDevice takes a
    // pointer and may change it.
    PortFlags pf = port;
    pf.device = cfg.to[k].text;
    if (errs::Error err = ResolveDevice(&pf, env)) {
      env.err << "orvtool relay: -to " << pf.device << ": " << err.Message() << '\n';
      return kExitProblems;
    }
    auto [s, err] = Session::Open(pf, PortOpener(env), env.now, tok);
    if (err) {
      env.err << "orvtool relay: -to " << pf.device << ": " << err.Message() << '\n';
      return kExitProblems;
    }
    portWriter::ReadBack readBack;
    // False for every k when there is no rover, as an empty optional equals no index.
    if (rover == k) {
      readBack = [&watch, &env, &cfg, k](std::span<const std::uint8_t> bytes) {
        // Runs on the port's reader thread, which is why the event goes through the callback that
        // takes viewMu.
        if (const std::optional<nmea::Fix> f = watch.RoverBytes(bytes, env.now())) {
          cfg.event(cfg.to[k].Shown() + ": rover " + std::string(nmea::FixName(*f)));
        }
      };
    }
    serialDests[k] = std::make_unique<portWriter>(std::move(s), cfg.queueLimit, std::move(readBack));
  }
  // Set before cfg is passed to Relay::New. Push only queues, so the relay does not wait for the
  // line itself.
  cfg.writeExternal = [&serialDests](std::size_t k, std::span<const std::uint8_t> bytes) {
    return serialDests[k]->Push(bytes);
  };
  std::unique_ptr<Session> serialSource;
  // By the time the source is opened, every serial destination already has its writer.
  if (cfg.from.kind == relay::Kind::kExternal) {
    PortFlags pf = port;
    pf.device = cfg.from.text;
    if (errs::Error err = ResolveDevice(&pf, env)) {
      env.err << "orvtool relay: -from " << pf.device << ": " << err.Message() << '\n';
      return kExitProblems;
    }
    auto [s, err] = Session::Open(pf, PortOpener(env), env.now, tok);
    if (err) {
      env.err << "orvtool relay: -from " << pf.device << ": " << err.Message() << '\n';
      return kExitProblems;
    }
    serialSource = std::move(s);
  }

  auto [r, err] = relay::Relay::New(cfg);
  if (err) {
    env.err << "orvtool relay: " << err.Message() << '\n';
    return kExitProblems;
  }
  // Shared, because the detached standard input thread may still hold the relay after this
  // function returns.
  std::shared_ptr<relay::Relay> rl(std::move(r));

  // Set by this thread after Run and read by the serial reader, hence atomic.
  std::atomic<bool> done{false};
  std::thread reader;
  if (serialSource) {
    reader = std::thread([&] {
      std::vector<std::uint8_t> buf(4096);
      rl->SourceState("connected");
      while (!done && !serialSource->Stopped()) {
        std::size_t n = 0;
        // The 200 ms deadline brings the loop back to its test, so a silent device cannot hold up
        // the end of the run.
        errs::Error rerr = serialSource->ReadUntil(serialSource->Now() + std::chrono::milliseconds(200), buf, n);
        // Bytes read before an error are passed on before the error is dealt with.
        if (n > 0) rl->Feed(std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)));
        if (!rerr) continue;
        // A read that failed because the run is ending must not be reported as a lost device.
        if (serialSource->Stopped() || done) break;
        if (noReconnect) {
          rl->SourceEnded(errs::Error::Wrap("serial read error", rerr));
          break;
        }
        rl->SourceState("device lost: " + rerr.Message() + "; waiting for it");
        // The deadline is the largest time point, so the wait for the device has no time limit of
        // its own. A false result means no error: the port is back.
        if (!serialSource->Reopen(LiveClock::time_point::max(), [](LiveClock::duration) {})) {
          rl->SourceState("connected");
        }
      }
    });
  } else if (cfg.from.kind == relay::Kind::kStdio) {
    // A read of standard input cannot be cut short: the thread is left to
    // the end of the process, holding what it uses.
    std::thread([rl, &in = env.in] {
      rl->SourceState("reading");
      char c = 0;
      std::vector<char> buf(4096);
      // get waits for one byte, then readsome takes what is already buffered without waiting. If
      // 99 more bytes are there, all 100 go on as one unit; if none are, the single byte goes on
      // at once.
      while (in.get(c)) {
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(c)};
        const std::streamsize more = in.readsome(buf.data(), static_cast<std::streamsize>(buf.size()));
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + more);
        rl->Feed(std::move(bytes));
      }
      // An empty error marks a normal end of input, unlike the read error a serial source passes.
      rl->SourceEnded(errs::Error());
    }).detach();
  }

  // A zero duration, the default, means no time limit: the end becomes the largest time point.
  const LiveClock::time_point end = duration > std::chrono::nanoseconds::zero()
                                        ? env.now() + std::chrono::duration_cast<LiveClock::duration>(duration)
                                        : LiveClock::time_point::max();
  LiveClock::time_point nextDraw = env.now();
  // Run calls this repeatedly, and returning true ends the run.
  const errs::Error runErr = rl->Run([&] {
    // On the relay's thread, where its accounts may be read.
    const LiveClock::time_point now = env.now();
    if (screen && now >= nextDraw) {
      std::vector<std::string> lines;
      {
        std::lock_guard<std::mutex> lock(viewMu);
        lines = rows.Screen(rl->Stats(), watch, now);
      }
      // Drawn after viewMu is released, so a slow terminal does not block the rover's reader when
      // it reports an event.
      screen->Refresh(std::move(lines));
      // A late wake-up skips the seconds it missed rather than catching up.
      while (nextDraw <= now) nextDraw += std::chrono::seconds(1);
    }
    return capture.Requested() || now >= end;
  });
  // Must come before the join, or the reader would have no reason to leave its loop. The join must
  // come before the function returns, since the thread refers to its locals and destroying a
  // joinable std::thread ends the program.
  done = true;
  if (reader.joinable()) reader.join();
  capture.Release();
  // The live rows give way to the summary.
  if (screen) screen->Finish({}, "");
  const std::vector<relay::EndpointStats> stats = rl->Stats();
  // Judged once, so the page, the summary and the exit status all rest on the same verdicts.
  const std::vector<expect::Verdict> verdicts = watch.Judge(env.now());
  std::string notes;
  bool pageFailed = false;
  if (!html.empty()) {
    const std::string title = "relay " + stats.front().name;
    // A failed write is only noted here: the summary is still printed, and the exit status tells
    // of it at the end.
    if (errs::Error e = WritePage(html, watch.Page(title, stats.front().name, watch.Judging() ? &verdicts : nullptr))) {
      notes = "failed to write the HTML report: " + e.Message() + "\n";
      pageFailed = true;
    }
  }
  // The JSON summary has no place for notes, so they go to standard error and are cleared.
  if (json) {
    env.err << notes << std::flush;
    notes.clear();
  }
  // When a destination is standard output, the stream has gone there, so the summary must not be
  // mixed into it.
  printSummary(toStdout ? env.err : env.out, stats, watch, verdicts, notes, json,
               rover ? cfg.to[*rover].Shown() : std::string(), env.now());
  // Checked after the summary, so a run that ended in an error still shows what it passed on.
  if (runErr) {
    env.err << "orvtool relay: " << runErr.Message() << '\n' << std::flush;
    return kExitProblems;
  }
  // A broken rule or a page that could not be written gives kExitProblems even when the relay
  // itself ended well.
  return expect::AllHold(verdicts) && !pageFailed ? kExitOK : kExitProblems;
}

}  // namespace orvtool
