/*
 * Dispatches orvtool's command line to a command, and gives the commands a shared option parser
 * and help printer. Main looks the first argument up in the command table, calls the function
 * found there with the remaining arguments, and passes the status through CheckedStatus. A command
 * using CommandFlags registers its options first, then calls Parse, which alternates between
 * collecting plain arguments and handing options to the flag set. Typed options are read as they
 * appear, but their limits are judged after the last argument. The registered entries feed both
 * the help rows and the test for a closing "--".
 */
#include "cmd/orvtool/commands.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "internal/text/format.h"

namespace orvtool {

namespace {

// A new command: one line here, its function declared in commands.h.
constexpr std::array kCommands = {
    Command{"check", "check command files, and repair their checksums with -fix", CmdCheck},
    Command{"pack", "compose one framed command line from group, sub and payload", CmdPack},
    Command{"scan", "report what a recording of receiver output holds", CmdScan},
    Command{"send", "write a command file and show the receiver's answer to each command", CmdSend},
    Command{"monitor", "show live what the receiver sends", CmdMonitor},
    Command{"relay", "pass the receiver's stream on: NTRIP caster, server and client, TCP, files", CmdRelay},
    Command{"caster", "serve the corrections NTRIP servers upload to rovers: an NTRIP caster", CmdCaster},
    Command{"baud", "find the line speed the receiver talks at", CmdBaud},
    Command{"ports", "list the serial ports a receiver could be on", CmdPorts},
    Command{"version", "print the release and the git commit of this build", CmdVersion},
    Command{"help", "show the commands, or one command's options", CmdHelp},
};

// Matches the whole name, with no abbreviations. The result points into the static table, so it
// stays valid for the life of the process; null means no such command.
const Command* find(const std::string& name) {
  for (const Command& c : CommandTable()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Must agree with the kExit constants in commands.h; both the command list and each command's help
// end with it.
constexpr const char* kStatuses =
    "exit status: 0 done and nothing wrong, 1 problems found or the operation failed,\n"
    "2 usage error\n";

void printOverview(std::ostream& out) {
  out << "usage: orvtool COMMAND [options] [arguments]\n\ncommands:\n";
  std::size_t width = 0;
  // The longest name sets the column. With "version" at 7, "check" gets 7 - 5 + 2 = 4 spaces after
  // it.
  for (const Command& c : CommandTable()) width = std::max(width, std::string(c.name).size());
  for (const Command& c : CommandTable()) {
    out << "  " << c.name << std::string(width - std::string(c.name).size() + 2, ' ') << c.summary << '\n';
  }
  out << "\nRun 'orvtool help COMMAND' or 'orvtool COMMAND -h' for a command's options.\n" << kStatuses;
}

}  // namespace

std::span<const Command> CommandTable() { return kCommands; }

// Gets a command's help by running that command with -h, so this relies on the command treating -h
// as a help request.
int CmdHelp(const std::vector<std::string>& args, const Env& env) {
  if (args.empty()) {
    printOverview(env.out);
    return kExitOK;
  }
  if (args.size() > 1) {
    env.err << "orvtool help: one command at a time\n";
    return kExitUsage;
  }
  if (const Command* c = find(args[0])) {
    // CmdHelp would look "-h" up as a command name, so "help help" shows the command list instead.
    // The std::string makes this a comparison of text, not of pointers.
    return c->name == std::string("help") ? CmdHelp({}, env) : c->run({"-h"}, env);
  }
  env.err << "orvtool help: unknown command \"" << args[0] << "\"\n";
  printOverview(env.err);
  return kExitUsage;
}

// Each return goes through CheckedStatus, so a new path out of here must do the same or lose write
// failures. An empty name passed there makes the message start with plain "orvtool".
int Main(const std::vector<std::string>& args, const Env& env) {
  std::ostream& out = env.out;
  std::ostream& err = env.err;
  if (args.empty()) {
    printOverview(err);
    return CheckedStatus(kExitUsage, "", out, err);
  }
  const std::string& name = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (name == "-h" || name == "-help" || name == "--help") return CheckedStatus(CmdHelp({}, env), "", out, err);
  if (const Command* c = find(name)) return CheckedStatus(c->run(rest, env), name, out, err);
  err << "orvtool: unknown command \"" << name << "\"\n";
  printOverview(err);
  return CheckedStatus(kExitUsage, "", out, err);
}

int CheckedStatus(int status, const std::string& command, std::ostream& out, std::ostream& err) {
  // Buffered text may not fail until it is really written, so both streams are flushed before
  // their state is read.
  out.flush();
  err.flush();
  const bool outFailed = out.bad(), errFailed = err.bad();
  // With both streams broken nothing can be reported, and the status alone tells of it. A usage
  // error whose message was lost also ends as 1, not 2.
  if (!outFailed && !errFailed) return status;
  const std::string who = command.empty() ? "orvtool" : "orvtool " + command;
  if (outFailed && !errFailed) {
    err << who << ": writing standard output failed: the output is incomplete\n";
    err.flush();
  } else if (errFailed && !outFailed) {
    out << who << ": writing standard error failed: messages were lost\n";
    out.flush();
  }
  return kExitProblems;
}

CommandFlags::CommandFlags(std::string name, std::string synopsis, std::string about)
    : name_(std::move(name)), synopsis_(std::move(synopsis)), about_(std::move(about)) {}

// Recorded as taking no value, so in "-fix -- x" Parse sees the "--" as the end of the options.
void CommandFlags::Bool(bool* p, const std::string& name, const std::string& usage) {
  set_.Bool(p, name, false, usage);
  entries_.push_back({name, "", usage, false});
}

void CommandFlags::String(std::string* p, const std::string& name, const std::string& arg, const std::string& usage) {
  // The variable's current value is handed over as the default, so the caller must set it before
  // registering.
  set_.String(p, name, *p, usage);
  entries_.push_back({name, arg, usage, true});
}

void CommandFlags::String(std::optional<std::string>* p, const std::string& name, const std::string& arg,
                          const std::string& usage) {
  set_.Func(name, usage, [p](std::string_view text) {
    // Engages the optional even for an empty text, which is how a caller tells -name "" from an
    // absent option. The empty string returned means no complaint.
    p->emplace(text);
    return std::string();
  });
  entries_.push_back({name, arg, usage, true});
}

void CommandFlags::Strings(std::vector<std::string>* p, const std::string& name, const std::string& arg,
                           const std::string& usage) {
  set_.Func(name, usage, [p](std::string_view text) {
    p->emplace_back(text);
    return std::string();
  });
  entries_.push_back({name, arg, usage, true});
}

void CommandFlags::Int(std::int64_t* p, const std::string& name, const std::string& arg, const std::string& usage,
                       std::int64_t lo, std::int64_t hi) {
  // The first function parses and stores, the second judges the range later. A repeated option is
  // therefore judged by the value stored last: with limits 1 to 10, "-n 50 -n 5" passes.
  addValue(
      name, arg, usage,
      [p](std::string_view text) {
        const flag::IntResult v = flag::ParseDecimal(text);
        if (v.err != flag::NumError::kNone) return std::string(flag::NumErrorText(v.err));
        *p = v.value;
        return std::string();
      },
      [p, name, lo, hi] {
        // Both limits are allowed values. The casts below match %lld, whatever type std::int64_t
        // is on the platform.
        if (*p >= lo && *p <= hi) return std::string();
        return text::Sprintf("-%s must be between %lld and %lld", name.c_str(), static_cast<long long>(lo),
                             static_cast<long long>(hi));
      });
}

void CommandFlags::Wait(std::chrono::nanoseconds* p, const std::string& name, const std::string& arg,
                        const std::string& usage) {
  addValue(
      name, arg, usage,
      [p](std::string_view text) {
        const flag::DurationResult d = flag::ParseWait(text);
        // Tested ahead of the general error so that the message can name the longest wait
        // accepted. Zero and negative waits parse here and are refused by the check that follows.
        if (d.err == flag::NumError::kRange) return std::string("longer than ") + flag::kMaxWaitText;
        if (d.err != flag::NumError::kNone) return std::string(flag::NumErrorText(d.err));
        *p = d.value;
        return std::string();
      },
      [p, name] { return *p > std::chrono::nanoseconds::zero() ? std::string() : "-" + name + " must be positive"; });
}

void CommandFlags::addValue(const std::string& name, const std::string& arg, const std::string& usage,
                            std::function<std::string(std::string_view)> read, std::function<std::string()> check) {
  // Held by pointer: the flag set's callback keeps the address.
  bound_.push_back(std::make_unique<Bound>(Bound{name, false, std::move(check)}));
  // Growing bound_ moves the unique_ptrs but not the Bound objects, so b stays valid as more
  // options are added.
  Bound* b = bound_.back().get();
  set_.Func(name, usage, [b, read = std::move(read)](std::string_view text) {
    b->given = true;
    return read(text);
  });
  entries_.push_back({name, arg, usage, true});
}

// Returns the first complaint in the order of registration, or an empty string. Options not given
// are skipped, so a default may lie outside its own limits, such as 0 for "not set" where the
// least value is 1.
std::string CommandFlags::checkValues() const {
  for (const auto& b : bound_) {
    if (!b->given) continue;
    if (std::string why = b->check(); !why.empty()) return why;
  }
  return "";
}

// For "a -fix b", a is collected, the flag set reads -fix and stops at b, b is collected, and the
// last round finds nothing left. After a help request or an error, `positional` may already hold
// some arguments.
int CommandFlags::Parse(const std::vector<std::string>& args, std::vector<std::string>& positional, const Env& env) {
  std::vector<std::string> todo = args;
  for (;;) {
    // Arguments that are no options are taken here: handing the parser each
    // one with all that follows would cost time growing with the square of
    // their number (a payload written a byte per argument).
    std::size_t plain = 0;
    while (plain < todo.size() && (todo[plain].size() < 2 || todo[plain][0] != '-')) ++plain;
    // An empty string and a lone "-" count as plain arguments; anything longer that starts with a
    // dash goes to the flag set.
    if (plain > 0) {
      positional.insert(positional.end(), todo.begin(), todo.begin() + static_cast<std::ptrdiff_t>(plain));
      todo.erase(todo.begin(), todo.begin() + static_cast<std::ptrdiff_t>(plain));
    }
    flag::Result r = set_.Parse(todo);
    if (r.outcome == flag::Outcome::kHelp) {
      PrintHelp(env.out);
      return kExitOK;
    }
    if (r.outcome == flag::Outcome::kFailed) return UsageError(r.message, env);
    // The parser consumes a lone "--" and stops: everything after it is an
    // argument, unless that "--" was an option's value.
    const std::size_t used = todo.size() - r.rest.size();
    bool ended = false;
    if (used > 0 && todo[used - 1] == "--") {
      ended = true;
      // When "--" came first there is no option before it, and used - 2 would wrap around.
      if (used > 1) {
        const std::string& prev = todo[used - 2];
        for (const Entry& e : entries_) {
          // In "-o -- x", with -o taking a value, the "--" is that value and options go on after
          // x. A value joined on, as in "-o=v --", does not match here, so that "--" still ends
          // the options.
          if (e.takesValue && (prev == "-" + e.name || prev == "--" + e.name)) ended = false;
        }
      }
    }
    // After a closing "--" the rest is taken as it stands, dashes included. The limits wait until
    // here because a later option could still replace a value.
    if (ended || r.rest.empty()) {
      positional.insert(positional.end(), r.rest.begin(), r.rest.end());
      if (std::string why = checkValues(); !why.empty()) return UsageError(why, env);
      return -1;
    }
    positional.push_back(r.rest.front());
    todo.assign(r.rest.begin() + 1, r.rest.end());
  }
}

int CommandFlags::UsageError(const std::string& msg, const Env& env) const {
  env.err << "orvtool " << name_ << ": " << msg << "\nRun 'orvtool help " << name_ << "' for usage.\n";
  env.err.flush();
  return kExitUsage;
}

// Rows follow the order of registration. The -h row is added by hand, since no entry is registered
// for it.
void CommandFlags::PrintHelp(std::ostream& out) const {
  out << "usage: orvtool " << name_ << (synopsis_.empty() ? "" : " ") << synopsis_ << "\n\n" << about_;
  if (!about_.empty() && about_.back() != '\n') out << '\n';
  {
    out << "\noptions:\n";
    std::size_t width = 2;  // "-h"
    // A row's left part is the dash, the name and, if there is one, a space and the argument: "-d
    // DEV" is 1 + 1 + 1 + 3 = 6. Starting from 2 keeps the padding of "-h" from going below zero.
    for (const Entry& e : entries_) width = std::max(width, 1 + e.name.size() + (e.arg.empty() ? 0 : 1 + e.arg.size()));
    auto row = [&](const std::string& left, const std::string& usage) {
      out << "  " << left << std::string(width - left.size() + 2, ' ') << usage << '\n';
    };
    for (const Entry& e : entries_) row("-" + e.name + (e.arg.empty() ? "" : " " + e.arg), e.usage);
    row("-h", "show this help");
  }
  out << '\n' << kStatuses;
  out.flush();
}

}  // namespace orvtool
