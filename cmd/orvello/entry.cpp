/*
 * Carries out one invocation from the command line to process exit: either a raw serial dump or a
 * configuration run, with a prompt for the command file when none was given.
 */
#include "cmd/orvello/entry.h"

#include "cmd/orvello/dump.h"
#include "cmd/orvello/flags.h"
#include "cmd/orvello/menu.h"
#include "cmd/orvello/run.h"
#include "cmd/orvello/uistrings.h"
#include "internal/console/console.h"

namespace orvello {
namespace {

void chooseCommandFile(config& cfg) {
  auto [ui, uiErr] = loadUIStrings();
  if (uiErr) console::Log("warning: failed to load UI strings, falling back to defaults: " + uiErr.Message());
  auto [sel, err] = promptForCommandFile(ui, console::In(), console::Out());
  if (err) console::Fatal("command file selection failed: " + err.Message());
  cfg.commandFile = sel.path;
  cfg.mode = sel.mode;
}

}  // namespace

void Main(const std::vector<std::string>& args) {
  // The log already goes to standard output without any prefix (console::Log).
  auto [cfg, err] = parseFlags(args, console::Err());
  // Holds validation errors only; parseFlags itself exits for help and parser failures.
  if (err) {
    console::Err() << "invalid arguments: " << err.Message() << "\n";
    console::Exit(2);
  }

  if (cfg.test) {
    runSerialDump(cfg);
    console::Exit(0);
  }
  // A file given with -c already has modeCustom; otherwise the menu supplies path and mode.
  if (cfg.commandFile.empty()) chooseCommandFile(cfg);
  runConfiguration(cfg);
  console::Exit(0);
}

}  // namespace orvello
