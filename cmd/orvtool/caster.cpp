// orvtool caster: the built-in caster (internal/relay/caster.h) as a
// command of its own, fed by NTRIP servers that upload to it, and the
// credential files it reads (internal/relay/userfile.h).
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/portflags.h"
#include "internal/console/echo.h"
#include "internal/fsys/read.h"
#include "internal/fsys/replace.h"
#include "internal/relay/caster.h"
#include "internal/relay/userfile.h"
#include "internal/report/jsonout.h"
#include "internal/text/format.h"

namespace orvtool {

namespace {

// A base sends an epoch as a burst of frames a few milliseconds apart (as
// its serial line hands them over): gathered for this long, the burst
// costs each rover one or two writes instead of one per frame, which is
// what a thousand rovers cost the caster, for at most this much latency.
constexpr std::chrono::milliseconds kHold{25};

// -listen [HOST]:PORT; port 0 lets the system pick one (the listening line
// names it).
std::pair<std::pair<std::string, int>, std::string> parseListen(const std::string& text) {
  // Splitting at the last colon leaves any earlier one in the host, where the loop below refuses
  // it: "a:b:2101" gives host "a:b". For ":2101" the host is empty and the port "2101".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return {{}, "-listen: give [HOST]:PORT, e.g. :2101"};
  const std::string host = text.substr(0, colon), port = text.substr(colon + 1);
  for (const char c : host) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and be
    // refused along with the control characters and the space.
    if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@' || c == ':')
      return {{}, "-listen: malformed host"};
  }
  const flag::IntResult n = flag::ParseDecimal(port);
  // A number can parse and still be no port, as 70000 does, so the range is checked apart from the
  // parse. It also makes the narrowing to int below lossless.
  if (port.empty() || n.err != flag::NumError::kNone || n.value < 0 || n.value > 65535) {
    return {{}, "-listen: malformed port \"" + port + "\" (0 to 65535)"};
  }
  return {{host, static_cast<int>(n.value)}, ""};
}

// Gives either a parsed file or a null pointer with an error. The text is read once, so a caster
// that is already running does not see later edits to the file. A parse error gets the path put in
// front, so that the message names the file.
std::pair<std::shared_ptr<relay::UserFile>, errs::Error> loadUsers(const std::string& path) {
  std::string text;
  if (errs::Error err = fsys::ReadWholeFile(path, text)) return {nullptr, err};
  auto [f, err] = relay::UserFile::Parse(text);
  if (err) return {nullptr, errs::Error::Wrap(path, err)};
  return {std::make_shared<relay::UserFile>(std::move(f)), {}};
}

// A password line from standard input: typed at the terminal without echo
// (twice, to catch a slip), or the first line of a pipe.
std::pair<std::string, std::string> readPassword(const std::string& name, const Env& env) {
  // Both tests are needed: a caller may pass a stream of its own while the process still has a
  // terminal, and then there must be no prompt and no second entry.
  const bool terminal = &env.in == &console::In() && console::InputIsTerminal();
  // Reads one line, or gives nullopt when the input has ended, which the callers below must keep
  // apart from an empty line.
  const auto line = [&](const std::string& prompt) -> std::optional<std::string> {
    // Declared outside the if so that echo stays off through the getline. It is undone when the
    // lambda returns, on the failing path too, and so before the next prompt is written.
    std::optional<console::EchoOff> quiet;
    if (terminal) {
      env.err << prompt << std::flush;
      quiet.emplace();
    }
    std::string s;
    if (!std::getline(env.in, s)) return std::nullopt;
    // A line ended by CR LF would otherwise leave the CR in the password, where the control
    // character check would refuse it.
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
  };
  const auto first = line("password for " + name + ": ");
  if (!first) return {"", "no password on standard input"};
  if (terminal) {
    const auto again = line("the same again: ");
    // An input that ends at the second prompt counts as a mismatch; testing that first also keeps
    // the empty optional from being dereferenced.
    if (!again || *again != *first) return {"", "the two passwords differ; nothing written"};
  }
  if (first->empty()) return {"", "an empty password; nothing written"};
  for (const char ch : *first) {
    // The cast keeps the bytes of non-ASCII letters out of this test: a tab (0x09) is refused,
    // 0xC3 is accepted.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return {"", "the password holds a control character"};
  }
  return {*first, ""};
}

// Checks the name and the present file before it asks for the password, and writes as the last
// step, so a refusal on the way leaves the file as it was.
int addUser(CommandFlags& flags, const std::string& path, const std::vector<std::string>& pos, const Env& env) {
  if (pos.size() != 1) return flags.UsageError("-add-user FILE takes one NAME", env);
  const std::string& name = pos[0];
  if (!relay::ValidUserName(name)) {
    // The echoed name is cut to 40 characters to keep the message short.
    return flags.UsageError("malformed name \"" + name.substr(0, 40) + "\" (letters, digits and ._-@ only)", env);
  }
  // Stays empty when there is no file yet, and the new line is then added to an empty text.
  std::string text;
  bool existed = false;
  if (std::error_code ec; std::filesystem::exists(std::filesystem::u8path(path), ec)) {
    if (errs::Error err = fsys::ReadWholeFile(path, text)) {
      env.err << "orvtool caster: " << err.Message() << '\n';
      return kExitProblems;
    }
    // The parsed form serves only to check the file and look up the name. The update below works
    // on the raw text, which keeps comments and other users' lines.
    auto [f, err] = relay::UserFile::Parse(text);
    if (err) {
      env.err << "orvtool caster: " << path << ": " << err.Message() << "; nothing written\n";
      return kExitProblems;
    }
    // Affects nothing but the wording of the final message; adding a user and changing a password
    // take the same path.
    existed = f.Has(name);
  }
  auto [password, why] = readPassword(name, env);
  if (!why.empty()) {
    env.err << "orvtool caster: " << why << '\n';
    return kExitProblems;
  }
  // A fresh salt for each run, so setting the same password again still yields a different line.
  std::random_device rd;
  std::vector<std::uint8_t> salt(relay::kSaltBytes);
  for (auto& b : salt) b = static_cast<std::uint8_t>(rd());
  const std::string updated = relay::WithLine(text, name, relay::HashLine(name, password, salt));
  if (errs::Error err = fsys::WriteFileAtomically(path, updated)) {
    env.err << "orvtool caster: " << err.Message() << '\n';
    return kExitProblems;
  }
  env.out << "orvtool caster: " << (existed ? "new password for " : "added ") << name << " in " << path << '\n'
          << std::flush;
  return kExitOK;
}

void printSummary(std::ostream& out, const std::string& listen, const relay::CasterStats& s, bool json) {
  if (json) {
    nlohmann::json doc;
    doc["command"] = "caster";
    doc["listen"] = listen;
    // Made an array explicitly: a default json value is null, and with no mounts the document
    // would hold null instead of an empty list.
    nlohmann::json list = nlohmann::json::array();
    for (const relay::MountStats& m : s.mounts) {
      // The library turns a braced list into an object when every element is a pair that starts
      // with a string, so each entry here has to keep that form.
      list.push_back({{"mount", m.mount},
                      {"on_air", m.onAir},
                      {"source", m.source},
                      {"state", m.state},
                      {"bytes", m.bytes},
                      {"frames", m.frames},
                      {"sent_bytes", m.sent},
                      {"missed_bytes", m.missed},
                      {"source_connects", m.sourceConnects},
                      {"clients", m.clients},
                      {"clients_seen", m.clientsSeen},
                      {"slow_clients_dropped", m.slowDropped},
                      {"types", m.types},
                      {"str", m.str}});
    }
    doc["mounts"] = list;
    doc["refused_rovers"] = s.refusedRovers;
    doc["refused_sources"] = s.refusedSources;
    doc["bad_requests"] = s.badRequests;
    doc["sourcetables"] = s.tables;
    out << report::JSONText(doc) << std::flush;
    return;
  }
  // uint64_t is unsigned long on some platforms and unsigned long long on others, while %llu takes
  // only the latter.
  const auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  out << "caster summary (" << listen << ")\n";
  if (s.mounts.empty()) out << "  no source uploaded\n";
  for (const relay::MountStats& m : s.mounts) {
    // The arguments must match the format one by one, including a plural ending after each noun
    // that has one: 1 gives "1 client seen", 2 gives "2 clients seen".
    out << text::Sprintf(
        "  %s: %llu bytes, %llu frames from %llu upload%s; %llu client%s seen, %llu dropped as too "
        "slow, %llu bytes missed; %s\n",
        m.mount.c_str(), u(m.bytes), u(m.frames), u(m.sourceConnects), m.sourceConnects == 1 ? "" : "s",
        u(m.clientsSeen), m.clientsSeen == 1 ? "" : "s", u(m.slowDropped), u(m.missed), m.state.c_str());
    if (!m.types.empty()) out << "       types " << m.types << '\n';
  }
  // For example, n(2, "rover") gives "2 rovers" and n(1, "source") gives "1 source".
  const auto n = [&u](std::uint64_t v, const char* one) {
    return std::to_string(u(v)) + " " + one + (v == 1 ? "" : "s");
  };
  out << "  refused: " << n(s.refusedRovers, "rover") << ", " << n(s.refusedSources, "source") << "; "
      << n(s.badRequests, "bad request") << "; " << n(s.tables, "sourcetable") << " served\n"
      << std::flush;
}

}  // namespace

// Runs in one of two modes. With -add-user it edits a credential file and returns; otherwise it
// checks the options, loads the credentials, listens, runs until stopped and prints the summary.
// Bad options and unreadable credential files end with a usage error before the port is opened,
// while a failure to start the capture or to listen gives kExitProblems.
int CmdCaster(const std::vector<std::string>& args, const Env& env) {
  CommandFlags flags("caster", "-listen [HOST]:PORT [-users FILE] [-sources FILE] [options] | -add-user FILE NAME",
                     "An NTRIP caster: NTRIP servers upload to it (revision 1 SOURCE, revision 2 POST)\n"
                     "and rovers of either revision read each mountpoint; GET / and a mountpoint not\n"
                     "on air get the sourcetable, filled from the streams. Runs until Ctrl+C or the\n"
                     "end of -for, then prints a summary; each state change is one line.\n"
                     "-users and -sources hold salted hashes, never passwords: -add-user FILE NAME\n"
                     "reads NAME's password from the terminal (or the first line of standard input)\n"
                     "and writes its line. A rover's NAME is its user name, a source's its mountpoint.\n");
  std::string listen, usersFile, sourcesFile, addUserFile;
  std::chrono::nanoseconds duration{0}, hold = kHold;
  bool json = false;
  flags.String(&listen, "listen", "[HOST]:PORT", "where rovers and servers connect, e.g. :2101 (every address)");
  flags.String(&usersFile, "users", "FILE", "rovers must log in as a user of FILE (default: no login asked)");
  flags.String(&sourcesFile, "sources", "FILE",
               "servers must give the password of FILE's line for their mountpoint (default: any may upload)");
  flags.String(&addUserFile, "add-user", "FILE", "add NAME to FILE, or set its password, and exit");
  flags.Wait(&hold, "hold", "DUR",
             "gather what a source sends for up to DUR, then pass it to each rover in one write (default 25ms, "
             "at most 1s)");
  flags.Wait(&duration, "for", "DUR", "stop after DUR (e.g. 30s); default: until Ctrl+C");
  flags.Bool(&json, "json", "print the final summary as one JSON document");
  std::vector<std::string> pos;
  // A negative status means go on; any other is the exit status to return at once.
  if (int st = flags.Parse(args, pos, env); st >= 0) return st;
  // Has to come before the two checks below, as this mode takes a positional argument and needs no
  // -listen.
  if (!addUserFile.empty()) return addUser(flags, addUserFile, pos, env);
  if (!pos.empty()) return flags.UsageError("unexpected argument \"" + pos[0] + "\"", env);
  if (listen.empty()) return flags.UsageError("missing -listen [HOST]:PORT", env);
  if (hold > std::chrono::seconds(1)) return flags.UsageError("-hold: at most 1s", env);
  auto [at, msg] = parseListen(listen);
  if (!msg.empty()) return flags.UsageError(msg, env);

  relay::CasterConfig cfg;
  cfg.host = at.first;
  cfg.port = at.second;
  cfg.now = env.now;
  cfg.tick = hold;
  // Without the option the callback is left unset, which is how the caster is told to ask for no
  // login.
  if (!usersFile.empty()) {
    auto loaded = loadUsers(usersFile);
    if (loaded.second) return flags.UsageError("-users: " + loaded.second.Message(), env);
    std::shared_ptr<relay::UserFile> users = loaded.first;
    // Captures the shared pointer by value, so the parsed file outlives this block for as long as
    // the callback is held.
    cfg.credentials.rover = [users](std::string_view user, std::string_view password) {
      return users->Check(user, password);
    };
  }
  if (!sourcesFile.empty()) {
    auto loaded = loadUsers(sourcesFile);
    if (loaded.second) return flags.UsageError("-sources: " + loaded.second.Message(), env);
    std::shared_ptr<relay::UserFile> sources = loaded.first;
    // The file is looked up by mountpoint, and the user name a server may send is ignored.
    cfg.credentials.source = [sources](std::string_view mount, std::string_view, std::string_view password) {
      return sources->Check(mount, password);
    };
  }
  // With -json standard output holds the one document.
  std::ostream& view = json ? env.err : env.out;
  // An empty mount marks an event of the caster as a whole and gets no prefix. Each line is
  // flushed, so a program that follows the output sees a state change at once.
  cfg.event = [&view](std::string_view mount, const std::string& what, bool) {
    view << "caster: " << (mount.empty() ? "" : std::string(mount) + ": ") << what << '\n' << std::flush;
  };

  // Comes before Listen, so a failure here returns with no port opened.
  auto [started, capErr] = StopCapture::Start(env.capture);
  StopCapture capture = std::move(started);
  if (capErr) {
    env.err << "orvtool caster: " << capErr.Message() << '\n';
    return kExitProblems;
  }
  auto [caster, err] = relay::Caster::Listen(cfg);
  if (err) {
    env.err << "orvtool caster: " << err.Message() << '\n';
    return kExitProblems;
  }
  // Uses the port the caster really has, since cfg.port is 0 when the system was asked to pick.
  // The summary shows the same text.
  const std::string shown = cfg.host + ":" + std::to_string(caster->Port());
  view << "caster: listening on " << shown << '\n' << std::flush;
  // Counted from here, so loading files and opening the port take nothing from -for. Without a
  // duration the end is the clock's largest value, which leaves the stop request as the way out.
  const LiveClock::time_point end = duration > std::chrono::nanoseconds::zero()
                                        ? env.now() + std::chrono::duration_cast<LiveClock::duration>(duration)
                                        : LiveClock::time_point::max();
  caster->Run([&] { return capture.Requested() || env.now() >= end; });
  capture.Release();
  // Goes to env.out, not to view: with -json the event lines went to env.err, and this document is
  // all that standard output gets.
  printSummary(env.out, shown, caster->Stats(), json);
  return kExitOK;
}

}  // namespace orvtool
