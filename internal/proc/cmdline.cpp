/*
 * Splits in one pass with a single index: first the program name under its own simpler rules, then
 * one argument per turn of the outer loop. An empty line still yields one empty program name.
 */
#include "internal/proc/proc.h"

namespace proc {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();

  std::string program;
  if (i < n && line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') program.push_back(line[i++]);
    if (i < n) ++i;
  } else {
    while (i < n && !isBlank(line[i])) program.push_back(line[i++]);
  }
  args.push_back(std::move(program));

  for (;;) {
    while (i < n && isBlank(line[i])) ++i;
    if (i == n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !isBlank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        // An even run leaves the quote for the next turn, which opens or closes the group. Three
        // backslashes and a quote give one backslash and a literal quote.
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (line[i] == '"') {
        ++i;
        if (quoted && i < n && line[i] == '"') {
          arg.push_back('"');
          ++i;
        }
        quoted = !quoted;
      } else {
        arg.push_back(line[i++]);
      }
    }
    // Pushed even when it stayed empty, so a pair of quotes gives an empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace proc
