// Command lines from arbitrary bytes: each NUL separates two arguments, the
// first argument is the program name.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/orvello/flags.h"
#include "internal/testsupport/check.h"

namespace {

using testsupport::Check;

// substr clamps its count, so an s shorter than prefix compares unequal rather than throwing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One empty string to begin with, so args[0] exists even for empty input; the bytes 'a', 0, 0
  // give three arguments, the last two empty.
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
    Check(r.status == 0 || r.status == 2);
    const std::string& text = r.errText;
    // Has to precede the subtraction below, which is unsigned and would wrap if the text were
    // shorter than the usage.
    Check(text.size() >= usage.str().size());
    std::string_view head(text.data(), text.size() - usage.str().size());
    Check(text.compare(head.size(), std::string::npos, usage.str()) == 0);
    if (r.status == 0) {
      // With status 0 the text is the usage alone.
      Check(head.empty());
    } else {
      // Exactly one line before the usage text, naming its cause.
      Check(!head.empty() && head.back() == '\n');
      Check(startsWith(head, "flag provided but not defined: -") || startsWith(head, "bad flag syntax: ") ||
            startsWith(head, "flag needs an argument: -") || startsWith(head, "invalid boolean value \"") ||
            startsWith(head, "invalid value \""));
    }
    return 0;
  }

  // The config is judged only when neither exit nor err is set.
  if (r.err) {
    Check(!r.err.Message().empty());
    return 0;
  }

  const orvello::config& c = r.cfg;
  Check(!c.device.empty());
  Check(c.baud > 0);
  Check(c.interval.count() >= 0 && c.readTimeout.count() >= 0);
  // A command file selects modeCustom only while test is off; with both set the mode stays
  // modeUnknown.
  Check(c.mode == ((!c.test && !c.commandFile.empty()) ? orvello::modeCustom : orvello::modeUnknown));
  return 0;
}
