/*
 * Copies the arguments and environment values into owned strings, with "" for a null argument or
 * an unset variable.
 */
#include <cstdlib>

#include "internal/proc/proc.h"

namespace proc {

std::vector<std::string> processArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace proc
