#include "cmd/orvtool/commands.h"

#include <algorithm>
#include <array>
#include <limits>
#include <ostream>

#include "cmd/orvtool/live_cmds.h"
#include "cmd/orvtool/ports_cmds.h"
#include "internal/console/console.h"

namespace orvtool {

namespace {

// Add a command here and declare its function in commands.h.
constexpr std::array kCommands = {
    Command{"check", "check command files, and repair their checksums with -fix", cmdCheck},
    Command{"pack", "compose one framed command line from group, sub and payload", cmdPack},
    Command{"scan", "report what a recording of receiver output holds", cmdScan},
    Command{"send", "write a command file and show the receiver's answer to each command", cmdSend},
    Command{"monitor", "show live what the receiver sends", cmdMonitor},
    Command{"baud", "find the line speed the receiver talks at", cmdBaud},
    Command{"ports", "list the serial ports a receiver could be on", cmdPorts},
    Command{"version", "print the release and the git commit of this build", cmdVersion},
    Command{"help", "show the commands, or one command's options", cmdHelp},
};

const Command* find(const std::string& name) {
  for (const Command& c : CommandTable()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

constexpr const char* kStatuses =
    "exit status: 0 done and nothing wrong, 1 problems found or the operation failed,\n"
    "2 usage error\n";

void printOverview(std::ostream& out) {
  out << "usage: orvtool COMMAND [options] [arguments]\n\ncommands:\n";
  std::size_t width = 0;
  for (const Command& c : CommandTable()) width = std::max(width, std::string(c.name).size());
  for (const Command& c : CommandTable()) {
    out << "  " << c.name << std::string(width - std::string(c.name).size() + 2, ' ') << c.summary << '\n';
  }
  out << "\nRun 'orvtool help COMMAND' or 'orvtool COMMAND -h' for a command's options.\n" << kStatuses;
}

}  // namespace

std::span<const Command> CommandTable() { return kCommands; }

IO Stdio() { return IO{console::Out(), console::Err(), console::In()}; }

int cmdHelp(const std::vector<std::string>& args) {
  if (args.empty()) {
    printOverview(console::Out());
    return kExitOK;
  }
  if (args.size() > 1) {
    console::Err() << "orvtool help: one command at a time\n";
    return kExitUsage;
  }
  if (const Command* c = find(args[0])) return c->name == std::string("help") ? cmdHelp({}) : c->run({"-h"});
  console::Err() << "orvtool help: unknown command \"" << args[0] << "\"\n";
  printOverview(console::Err());
  return kExitUsage;
}

int Main(const std::vector<std::string>& args) {
  if (args.empty()) {
    printOverview(console::Err());
    return CheckedStatus(kExitUsage, "", console::Out(), console::Err());
  }
  const std::string& name = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (name == "-h" || name == "-help" || name == "--help") {
    return CheckedStatus(cmdHelp({}), "", console::Out(), console::Err());
  }
  if (const Command* c = find(name)) return CheckedStatus(c->run(rest), name, console::Out(), console::Err());
  console::Err() << "orvtool: unknown command \"" << name << "\"\n";
  printOverview(console::Err());
  return CheckedStatus(kExitUsage, "", console::Out(), console::Err());
}

int CheckedStatus(int status, const std::string& command, std::ostream& out, std::ostream& err) {
  out.flush();
  err.flush();
  const bool outFailed = out.bad(), errFailed = err.bad();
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

flag::IntResult ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  if (digits.empty()) return {0, flag::NumError::kSyntax};
  std::uint64_t value = 0;
  // One more than INT64_MAX is allowed for the negative side.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  for (char c : digits) {
    if (c < '0' || c > '9') return {0, flag::NumError::kSyntax};
  }
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - d) / 10) return {0, flag::NumError::kRange};
    value = value * 10 + d;
  }
  if (negative) return {value == 0 ? 0 : -static_cast<std::int64_t>(value - 1) - 1, flag::NumError::kNone};
  return {static_cast<std::int64_t>(value), flag::NumError::kNone};
}

flag::DurationResult ParseWait(std::string_view text) {
  flag::DurationResult r = flag::ParseDuration(text);
  if (r.err == flag::NumError::kNone && r.value > kMaxWait) return {std::chrono::nanoseconds(0), flag::NumError::kRange};
  return r;
}

Options::Options(std::string name, std::string synopsis, std::string about)
    : name_(std::move(name)), synopsis_(std::move(synopsis)), about_(std::move(about)) {}

void Options::Bool(bool* p, const std::string& name, const std::string& usage) {
  set_.Bool(p, name, false, usage);
  entries_.push_back({name, "", usage, false});
}

void Options::String(std::string* p, const std::string& name, const std::string& arg, const std::string& usage) {
  set_.String(p, name, *p, usage);
  entries_.push_back({name, arg, usage, true});
}

int Options::Parse(const std::vector<std::string>& args, std::vector<std::string>& positional, const IO& io) {
  std::vector<std::string> todo = args;
  for (;;) {
    flag::Result r = set_.Parse(todo);
    if (r.outcome == flag::Outcome::kHelp) {
      PrintHelp(io.out);
      return kExitOK;
    }
    if (r.outcome == flag::Outcome::kFailed) return UsageError(r.message, io);
    // The parser consumes a lone "--" and stops: everything after it is an
    // argument, unless that "--" was an option's value.
    const std::size_t used = todo.size() - r.rest.size();
    bool ended = false;
    if (used > 0 && todo[used - 1] == "--") {
      ended = true;
      if (used > 1) {
        const std::string& prev = todo[used - 2];
        for (const Entry& e : entries_) {
          if (e.takesValue && (prev == "-" + e.name || prev == "--" + e.name)) ended = false;
        }
      }
    }
    if (ended || r.rest.empty()) {
      positional.insert(positional.end(), r.rest.begin(), r.rest.end());
      return -1;
    }
    positional.push_back(r.rest.front());
    todo.assign(r.rest.begin() + 1, r.rest.end());
  }
}

int Options::UsageError(const std::string& msg, const IO& io) const {
  io.err << "orvtool " << name_ << ": " << msg << "\nRun 'orvtool help " << name_ << "' for usage.\n";
  io.err.flush();
  return kExitUsage;
}

void Options::PrintHelp(std::ostream& out) const {
  out << "usage: orvtool " << name_ << (synopsis_.empty() ? "" : " ") << synopsis_ << "\n\n" << about_;
  if (!about_.empty() && about_.back() != '\n') out << '\n';
  {
    out << "\noptions:\n";
    std::size_t width = 2;  // "-h"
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
