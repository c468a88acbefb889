#include "cmd/orvtool/commands.h"

namespace orvtool {

int cmdCheck(const std::vector<std::string>& args) { return check(args, Stdio()); }

int check(const std::vector<std::string>& args, const IO& io) {
  Options opts("check", "", "Not available yet.\n");
  std::vector<std::string> pos;
  if (int st = opts.Parse(args, pos, io); st >= 0) return st;
  return opts.UsageError("not available yet", io);
}

}  // namespace orvtool
