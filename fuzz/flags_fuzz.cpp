// Command lines from arbitrary bytes: each NUL separates two arguments, the
// first argument is the program name.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/orvello/flags.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }

  orvello::flagsResult r = orvello::readFlags(args);
  std::ostringstream usage;
  orvello::printUsage(usage, args[0]);

  if (r.exit) {
    check(r.status == 0 || r.status == 2);
    const std::string& text = r.errText;
    check(text.size() >= usage.str().size());
    std::string_view head(text.data(), text.size() - usage.str().size());
    check(text.compare(head.size(), std::string::npos, usage.str()) == 0);
    if (r.status == 0) {
      check(head.empty());
    } else {
      // Exactly one line before the usage text, naming its cause.
      check(!head.empty() && head.back() == '\n');
      check(startsWith(head, "flag provided but not defined: -") || startsWith(head, "bad flag syntax: ") ||
            startsWith(head, "flag needs an argument: -") || startsWith(head, "invalid boolean value \"") ||
            startsWith(head, "invalid value \""));
    }
    return 0;
  }

  if (r.err) {
    check(!r.err.Message().empty());
    return 0;
  }

  const orvello::config& c = r.cfg;
  check(!c.device.empty());
  check(c.baud > 0);
  check(c.interval.count() >= 0 && c.readTimeout.count() >= 0);
  check(c.mode == ((!c.test && !c.commandFile.empty()) ? orvello::modeCustom : orvello::modeUnknown));
  return 0;
}
