#include <ostream>
#include <string>
#include <vector>

#include "cmd/orvtool/ports_cmds.h"
#include "internal/console/console.h"
#include "internal/flag/flag.h"
#include "internal/version/version.h"

namespace orvtool {
namespace {

constexpr const char* kVersionUsage =
    "usage: orvtool version\n"
    "\n"
    "Prints the release number, and the git commit when built from a checkout.\n"
    "Quote it when reporting a problem.\n"
    "\n"
    "Exit status: 0 done, 2 usage error.\n";

}  // namespace

int runVersion(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  flag::FlagSet flags;
  const flag::Result r = flags.Parse(args);
  if (r.outcome == flag::Outcome::kHelp) {
    out << kVersionUsage << std::flush;
    return 0;
  }
  if (r.outcome == flag::Outcome::kFailed || !r.rest.empty()) {
    err << "orvtool version: " << (r.outcome == flag::Outcome::kFailed ? r.message : "takes no arguments") << '\n'
        << kVersionUsage << std::flush;
    return 2;
  }
  out << "orvtool " << version::Text() << '\n' << std::flush;
  return 0;
}

int cmdVersion(const std::vector<std::string>& args) { return runVersion(args, console::Out(), console::Err()); }

}  // namespace orvtool
