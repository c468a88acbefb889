#include "internal/als/parser.h"

namespace als {

namespace {
constexpr std::uint8_t sync1 = 0xF1;
constexpr std::uint8_t sync2 = 0xD9;
}  // namespace

void Parser::resetFrame() {
  group = 0;
  sub = 0;
  length = 0;
  payloadRead = 0;
  checksum1 = 0;
  checksum2 = 0;
}

void Parser::addChecksum(std::uint8_t b) {
  checksum1 = static_cast<std::uint8_t>(checksum1 + b);
  checksum2 = static_cast<std::uint8_t>(checksum2 + checksum1);
}

// A byte that broke the sync or checksum A may itself open the next packet.
void Parser::resync(std::uint8_t b) { state = b == sync1 ? stateSync2 : stateSync1; }

void Parser::Feed(std::uint8_t b) {
  // Most bytes on the line are hunted past; keep them off the state table.
  if (state == stateSync1) [[likely]] {
    if (b == sync1) state = stateSync2;
    return;
  }
  switch (state) {
    case stateSync1:
      if (b == sync1) state = stateSync2;
      return;
    case stateSync2:
      if (b == sync2) {
        resetFrame();
        state = stateGroup;
      } else {
        resync(b);
      }
      return;
    case stateGroup:
      group = b;
      addChecksum(b);
      state = stateSub;
      return;
    case stateSub:
      sub = b;
      addChecksum(b);
      state = stateLen1;
      return;
    case stateLen1:
      length = b;
      addChecksum(b);
      state = stateLen2;
      return;
    case stateLen2:
      length = static_cast<std::uint16_t>(length + b * 256);
      addChecksum(b);
      if (length == 0) {
        state = stateCK1;
      } else {
        payloadRead = 0;
        state = statePayload;
      }
      return;
    case statePayload:
      addChecksum(b);
      ++payloadRead;
      if (payloadRead == length) state = stateCK1;
      return;
    case stateCK1:
      if (b == checksum1) {
        state = stateCK2;
      } else {
        resync(b);
      }
      return;
    case stateCK2:
      // Unlike checksum A, a bad checksum B byte is never taken as a sync byte.
      if (b == checksum2 && handler != nullptr) handler->OnALSPacket(group, sub);
      state = stateSync1;
      return;
  }
  state = stateSync1;
}

}  // namespace als
