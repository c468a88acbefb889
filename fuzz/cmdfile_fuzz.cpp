// Any command-file content yields either a list of non-empty commands or an
// error with no commands, and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "internal/cmdfile/cmdfile.h"

namespace {

class NullBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  NullBuf sink;
  std::ostream echo(&sink);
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
