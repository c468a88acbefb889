// Menu-text files come from operators' machines: any bytes must parse
// without a crash, and a failure must leave the given texts untouched.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "cmd/orvello/uistrings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvello::uiStrings defaults;
  defaults.RoverLabel = "rover";
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto [ui, err] = orvello::parseUIStream(in, defaults);
  if (err && !(ui == defaults)) __builtin_trap();
  return 0;
}
