// orvtool's commands: every command function, declared here and listed once
// in the command table, the environment they run in, and the option record
// that parses their command lines and writes their help.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/console/console.h"
#include "internal/errs/errs.h"
#include "internal/flag/flag.h"
#include "internal/flag/values.h"
#include "internal/netport/netport.h"
#include "internal/proc/proc.h"
#include "internal/serialports/serialports.h"
#include "internal/serialx/serialx.h"
#include "internal/stop/stop.h"
#include "internal/termview/display.h"

namespace orvtool {

// The terminal view's kinds, which every command's Env picks from.
using termview::Display;
using termview::TerminalSize;

// The same for every command, and shown in every help text.
inline constexpr int kExitOK = 0;        // done and nothing wrong
inline constexpr int kExitProblems = 1;  // problems found or the operation failed
inline constexpr int kExitUsage = 2;     // usage error

// What a command takes from the process, in one record that tests fill with
// string streams, fake ports, a fixed port list or a clock of their own
// (Env{.out = out, .err = err, .open = fake}). The defaults are the process's
// own.
struct Env {
  using Clock = std::chrono::steady_clock;

  std::ostream& out = console::Out();
  std::ostream& err = console::Err();
  std::istream& in = console::In();
  std::function<std::pair<std::unique_ptr<serialx::Port>, errs::Error>(const serialx::Options&)> open = serialx::Open;
  std::function<std::pair<std::vector<serialports::Port>, errs::Error>()> list = serialports::List;
  // Opens a port behind a serial device server (tcp://, rfc2217://).
  std::function<std::pair<std::unique_ptr<serialx::Port>, errs::Error>(const serialx::Options&)> connect =
      [](const serialx::Options& o) { return netport::Open(o); };
  // The live commands' clock: every deadline and every time they show.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // The wall clock, for the UTC times a report gives; never for deadlines.
  std::function<std::chrono::system_clock::time_point()> wallNow = [] { return std::chrono::system_clock::now(); };
  // Ctrl+C, a termination request and a closed terminal stop a live command
  // with its summary; null leaves them their default action.
  std::function<std::pair<stop::Source, errs::Error>()> capture = [] {
    return stop::Source::WithSignals(stop::HangUp::kStops);
  };
  // How the monitor shows its view, and the window it redraws in.
  std::function<Display()> display = termview::PrepareDisplay;
  std::function<TerminalSize()> windowSize = termview::StdoutSize;
  // Whether the console shows block characters (the monitor's strips).
  std::function<bool()> blocks = termview::ShowsBlocks;
  // An environment variable as UTF-8, empty when unset (the relay's password).
  std::function<std::string(const char*)> getenv = proc::processEnv;
};

// A command takes the arguments after its name and returns the exit status.
using CommandFn = int (*)(const std::vector<std::string>& args, const Env& env);

struct Command {
  const char* name;
  const char* summary;  // one line, shown by "orvtool help"
  CommandFn run;
};

// Every command, in the order "orvtool help" lists them. A new command is a
// file with its function, declared below, and one line in the kCommands
// table of commands.cpp.
std::span<const Command> CommandTable();

// The program: args are those after the program name. Returns the exit status.
int Main(const std::vector<std::string>& args, const Env& env = Env{});

// A command's status once its output is done: a write that failed on either
// stream turns it into kExitProblems, said on the other stream when that one
// still works, since a truncated report must never pass for a whole one.
int CheckedStatus(int status, const std::string& command, std::ostream& out, std::ostream& err);

// The commands, in the table's order.
int CmdCheck(const std::vector<std::string>& args, const Env& env);    // check.cpp
int CmdPack(const std::vector<std::string>& args, const Env& env);     // pack.cpp
int CmdScan(const std::vector<std::string>& args, const Env& env);     // scan.cpp
int CmdSend(const std::vector<std::string>& args, const Env& env);     // send.cpp
int CmdMonitor(const std::vector<std::string>& args, const Env& env);  // monitor.cpp
int CmdRelay(const std::vector<std::string>& args, const Env& env);    // relay.cpp
int CmdCaster(const std::vector<std::string>& args, const Env& env);   // caster.cpp
int CmdBaud(const std::vector<std::string>& args, const Env& env);     // baud.cpp
int CmdPorts(const std::vector<std::string>& args, const Env& env);    // ports.cpp
int CmdVersion(const std::vector<std::string>& args, const Env& env);  // version_cmd.cpp
int CmdHelp(const std::vector<std::string>& args, const Env& env);     // commands.cpp

// A command's options and help. Options may come before, between or after
// the other arguments; "--" ends them. Integer and duration options are read
// and range-checked here, so a command receives only values it can use.
class CommandFlags {
 public:
  // synopsis: the usage line after "orvtool NAME"; about: what the command
  // does, a few lines.
  CommandFlags(std::string name, std::string synopsis, std::string about);

  void Bool(bool* p, const std::string& name, const std::string& usage);
  void String(std::string* p, const std::string& name, const std::string& arg, const std::string& usage);
  // The same, where an option given with an empty value must differ from one
  // not given: none unless it is given.
  void String(std::optional<std::string>* p, const std::string& name, const std::string& arg, const std::string& usage);
  // An option that may be given more than once: each value is appended.
  void Strings(std::vector<std::string>* p, const std::string& name, const std::string& arg, const std::string& usage);
  // A decimal integer (flag::ParseDecimal) within [lo, hi]; *p keeps its default
  // when the option is not given.
  void Int(std::int64_t* p, const std::string& name, const std::string& arg, const std::string& usage,
           std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
           std::int64_t hi = std::numeric_limits<std::int64_t>::max());
  // A wait (flag::ParseWait) that must be positive when given; *p keeps its
  // default when the option is not given.
  void Wait(std::chrono::nanoseconds* p, const std::string& name, const std::string& arg, const std::string& usage);

  // Reads args into the bound variables and the other arguments into
  // `positional`. Returns -1 when the command should go on; otherwise the
  // exit status to return at once (help was printed to env.out, or a usage
  // error to env.err).
  int Parse(const std::vector<std::string>& args, std::vector<std::string>& positional, const Env& env);

  // Prints "orvtool NAME: msg" and a pointer to the help to env.err;
  // returns kExitUsage.
  int UsageError(const std::string& msg, const Env& env) const;

  void PrintHelp(std::ostream& out) const;

 private:
  struct Entry {
    std::string name, arg, usage;
    bool takesValue;
  };
  // A typed option's check once every option has been read.
  struct Bound {
    std::string name;
    bool given = false;
    std::function<std::string()> check;  // empty when the value is usable
  };
  void addValue(const std::string& name, const std::string& arg, const std::string& usage,
                std::function<std::string(std::string_view)> read, std::function<std::string()> check);
  std::string checkValues() const;

  std::string name_, synopsis_, about_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<Bound>> bound_;
  flag::FlagSet set_;
};

}  // namespace orvtool
