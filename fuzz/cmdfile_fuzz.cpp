// Any command-file content yields either a list of non-empty commands or an
// error with no commands, and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "internal/cmdfile/cmdfile.h"
#include "internal/testsupport/nullstream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  testsupport::NullStream echo;
  auto [commands, err] = cmdfile::parse(in, echo);
  if (err) {
    if (!commands.empty() || err.Message().empty()) std::abort();
    return 0;
  }
  if (commands.empty()) std::abort();
  std::size_t total = 0;
  for (const auto& cmd : commands) {
    if (cmd.empty()) std::abort();
    total += cmd.size();
  }
  // Two hex digits per byte: the commands can never outgrow the input.
  if (total * 2 > size) std::abort();
  return 0;
}
