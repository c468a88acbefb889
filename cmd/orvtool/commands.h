// orvtool's commands: one function per command, listed once in the command
// table, and the option handling they share.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/flag/flag.h"

namespace orvtool {

// The same for every command, and shown in every help text.
inline constexpr int kExitOK = 0;        // done and nothing wrong
inline constexpr int kExitProblems = 1;  // problems found or the operation failed
inline constexpr int kExitUsage = 2;     // usage error

// Each command takes the arguments after its name.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* name;
  const char* summary;  // one line, shown by "orvtool help"
  CommandFn run;
};

// Every command, in the order "orvtool help" lists them.
std::span<const Command> CommandTable();

// The program: args are those after the program name. Returns the exit status.
int Main(const std::vector<std::string>& args);

// A command's status once its output is done: a write that failed on either
// stream turns it into kExitProblems, said on the other stream when that one
// still works, since a truncated report must never pass for a whole one.
int CheckedStatus(int status, const std::string& command, std::ostream& out, std::ostream& err);

int cmdHelp(const std::vector<std::string>& args);
int cmdCheck(const std::vector<std::string>& args);
int cmdPack(const std::vector<std::string>& args);
int cmdScan(const std::vector<std::string>& args);

// Where a command's input and output go, so tests can run the real command.
struct IO {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
};
IO Stdio();

int check(const std::vector<std::string>& args, const IO& io);
int pack(const std::vector<std::string>& args, const IO& io);
int scan(const std::vector<std::string>& args, const IO& io);

// orvtool's own integer options (speeds, counts, milliseconds) are decimal
// whatever their leading zeros: an operator who types 0115200 means 115200.
// An optional sign, then digits only.
flag::IntResult ParseDecimal(std::string_view text);

// The longest wait a duration option takes. A deadline is the steady clock
// plus the duration, and that clock counts 64-bit nanoseconds from boot
// (about 292 years), so a longer one would wrap into the past and end at once.
inline constexpr std::chrono::hours kMaxWait{24 * 365 * 100};
inline constexpr const char* kMaxWaitText = "876000h (100 years)";

// A duration option's text, as flag::ParseDuration reads it, refused as out
// of range beyond kMaxWait.
flag::DurationResult ParseWait(std::string_view text);

// A command's options and help. Options may come before, between or after
// the other arguments; "--" ends them.
class Options {
 public:
  // synopsis: the usage line after "orvtool NAME"; about: what the command
  // does, a few lines.
  Options(std::string name, std::string synopsis, std::string about);

  void Bool(bool* p, const std::string& name, const std::string& usage);
  void String(std::string* p, const std::string& name, const std::string& arg, const std::string& usage);

  // Reads args into the bound variables and the other arguments into
  // `positional`. Returns -1 when the command should go on; otherwise the
  // exit status to return at once (help was printed to io.out, or a usage
  // error to io.err).
  int Parse(const std::vector<std::string>& args, std::vector<std::string>& positional, const IO& io);

  // Prints "orvtool NAME: msg" and a pointer to the help to io.err; returns kExitUsage.
  int UsageError(const std::string& msg, const IO& io) const;

  void PrintHelp(std::ostream& out) const;

 private:
  struct Entry {
    std::string name, arg, usage;
    bool takesValue;
  };
  std::string name_, synopsis_, about_;
  std::vector<Entry> entries_;
  flag::FlagSet set_;
};

}  // namespace orvtool
