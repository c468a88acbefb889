// The Windows command-line splitter. Arguments quoted the way a program
// that starts another one quotes them split back into the same arguments;
// and any line, once split, quoted again and split again, gives the same
// arguments. Input: a first byte, even for a line, odd for arguments apart
// by NUL bytes (the program name first).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/proc/proc.h"
#include "internal/testsupport/check.h"

namespace {

using testsupport::Check;

// The program name runs to the next quote, without escapes, or unquoted to
// the first blank, quotes after its first character being its own.
std::string quoteProgram(const std::string& name) {
  if (!name.empty() && name[0] != '"' && name.find_first_of(" \t") == std::string::npos) return name;
  return '"' + name + '"';
}

// Backslashes stand for themselves except before a quote, where each is doubled.
std::string quoteArg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string q = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(2 * slashes, '\\');
  return q + '"';
}

std::string quoteLine(const std::vector<std::string>& args) {
  std::string line = quoteProgram(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) line += ' ' + quoteArg(args[i]);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    const std::vector<std::string> args = proc::splitCommandLine(rest);
    Check(!args.empty());
    std::size_t total = 0;
    for (const std::string& a : args) total += a.size();
    Check(total <= rest.size());
    Check(proc::splitCommandLine(quoteLine(args)) == args);
    return 0;
  }
  std::vector<std::string> args(1);
  for (char c : rest) {
    if (c == '\0') {
      args.emplace_back();
    } else {
      args.back() += c;
    }
  }
  // A program name cannot hold a quote.
  for (char& c : args[0]) c = c == '"' ? '\'' : c;
  Check(proc::splitCommandLine(quoteLine(args)) == args);
  return 0;
}
