// Recognises checksum-valid ALS packets in a byte stream fed one byte at a time.
#pragma once

#include <cstdint>
#include <utility>

namespace als {

// Receives the group and sub identifiers of every valid packet.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void OnALSPacket(std::uint8_t groupID, std::uint8_t subID) = 0;
};

// Adapts a callable into a Handler.
template <typename F>
class HandlerFunc final : public Handler {
 public:
  explicit HandlerFunc(F f) : f_(std::move(f)) {}
  void OnALSPacket(std::uint8_t groupID, std::uint8_t subID) override { f_(groupID, subID); }

 private:
  F f_;
};

enum parserState : int {
  stateSync1 = 0,
  stateSync2 = 1,
  stateGroup = 2,
  stateSub = 3,
  stateLen1 = 4,
  stateLen2 = 5,
  statePayload = 6,
  stateCK1 = 7,
  stateCK2 = 8,
};

class Parser {
 public:
  // The handler may be null; it must outlive the parser.
  explicit Parser(Handler* handler = nullptr) : handler(handler) {}

  // Advances by one byte; calls the handler before returning when b completes
  // a valid packet. Constant work, no allocation.
  void Feed(std::uint8_t b);

  parserState State() const { return state; }

 private:
  void resetFrame();
  void addChecksum(std::uint8_t b);
  void resync(std::uint8_t b);

  Handler* handler = nullptr;
  parserState state = stateSync1;
  std::uint8_t group = 0;
  std::uint8_t sub = 0;
  std::uint16_t length = 0;
  std::uint16_t payloadRead = 0;
  std::uint8_t checksum1 = 0;
  std::uint8_t checksum2 = 0;
};

inline Parser NewParser(Handler* handler) { return Parser(handler); }

}  // namespace als
