#include "cmd/orvello/flags.h"

namespace orvello {

// The bytes of argv are passed on unchanged: file names need not be UTF-8.
std::vector<std::string> processArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

}  // namespace orvello
