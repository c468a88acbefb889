/*
 * Runs the version subcommand: flags are parsed first, leftover arguments are refused as a usage
 * error, and only then is the version text written to env.out and flushed.
 */
#include <ostream>
#include <string>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "internal/version/version.h"

namespace orvtool {

int CmdVersion(const std::vector<std::string>& args, const Env& env) {
  CommandFlags flags("version", "",
                     "Prints the release number, and the git commit when built from a checkout.\n"
                     "Quote it when reporting a problem.\n");
  std::vector<std::string> pos;
  // A negative status means carry on; zero or above ends the command with it.
  if (int st = flags.Parse(args, pos, env); st >= 0) return st;
  if (!pos.empty()) return flags.UsageError("takes no arguments", env);
  env.out << "orvtool " << version::Text() << '\n' << std::flush;
  return kExitOK;
}

}  // namespace orvtool
