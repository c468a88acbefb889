/*
 * Passes the arguments, less the program name, to orvtool::Main and exits with its result.
 */
#include <vector>

#include "cmd/orvello/flags.h"
#include "cmd/orvtool/commands.h"
#include "internal/console/console.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = orvello::processArgs(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  console::Exit(orvtool::Main(args));
}
