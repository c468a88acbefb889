// Recognises checksum-valid ALS packets in a byte stream fed one byte at a
// time, by the rule in hunter.h.
#pragma once

#include <cstdint>
#include <utility>

#include "internal/als/hunter.h"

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

class Parser {
 public:
  // The handler may be null; it must outlive the parser.
  explicit Parser(Handler* handler = nullptr) : handler(handler) {}

  // Advances by one byte; calls the handler before returning when b completes
  // a valid packet. Constant work, no allocation.
  void Feed(std::uint8_t b);

  // The primary candidate's state.
  parserState State() const { return hunter.Primary().state; }

 private:
  Handler* handler = nullptr;
  Hunter hunter;
};

inline Parser NewParser(Handler* handler) { return Parser(handler); }

}  // namespace als
