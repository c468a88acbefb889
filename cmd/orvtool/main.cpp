#include <vector>

#include "cmd/orvtool/commands.h"
#include "internal/console/console.h"
#include "internal/proc/proc.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor that could land on a missing stream's number.
  console::OpenStandardStreams();
  std::vector<std::string> args = proc::processArgs(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  console::Exit(orvtool::Main(args));
}
