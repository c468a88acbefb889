#include "cmd/orvello/entry.h"

#include "cmd/orvello/flags.h"
#include "internal/console/console.h"

namespace orvello {
namespace {

// HOOK(dump): replace with runSerialDump(cfg) once the dump mode is linked in.
void runDumpRoad(const config& /*cfg*/) { console::Fatal("dump mode is not available in this build"); }

// HOOK(menu): replace with loadUIStrings (logging "warning: failed to load UI
// strings, falling back to defaults: %v" on its error) followed by
// promptForCommandFile, ending fatally with "command file selection failed:
// %v" when the menu fails, and storing the chosen path and mode in cfg.
void chooseCommandFile(config& /*cfg*/) {
  console::Fatal("interactive command file selection is not available in this build");
}

// HOOK(run): replace with runConfiguration(cfg).
void runConfigurationRoad(const config& /*cfg*/) {
  console::Fatal("configuration run is not available in this build");
}

}  // namespace

void Main(const std::vector<std::string>& args) {
  // The log already goes to standard output without any prefix (console::Log).
  auto [cfg, err] = parseFlags(args, console::Err());
  if (err) {
    console::Err() << "invalid arguments: " << err.Message() << "\n";
    console::Exit(2);
  }

  if (cfg.test) {
    runDumpRoad(cfg);
    console::Exit(0);
  }
  if (cfg.commandFile.empty()) chooseCommandFile(cfg);
  runConfigurationRoad(cfg);
  console::Exit(0);
}

}  // namespace orvello
