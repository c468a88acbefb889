/*
 * Gives the hunter each byte with a sink that forwards valid packets to the handler and drops
 * failures.
 */
#include "internal/als/parser.h"

namespace als {

namespace {
struct toHandler {
  Handler* handler;
  void Valid(const Candidate& c) {
    if (handler != nullptr) handler->OnALSPacket(c.group, c.sub);
  }
  void Failed(std::size_t, bool) {}
};
}  // namespace

void Parser::Feed(std::uint8_t b) {
  toHandler sink{handler};
  hunter.Feed(b, sink);
}

}  // namespace als
