// Whether a packet is the receiver's answer to a command, and to which one:
// the one rule for every reader of answers in the product.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "internal/als/wire.h"

namespace als {

// A command's group and sub, as an answer's payload names it.
struct CommandId {
  std::uint8_t group = 0, sub = 0;
  bool operator==(const CommandId&) const = default;
};

struct Answer {
  bool ack = false;  // accepted (sub kAckSub), else refused (kNakSub)
  // The command answered: the payload's first two bytes. Unset when the
  // payload is shorter, an answer to no command one can name.
  std::optional<CommandId> to;
};

// Group kAckGroup with sub kAckSub or kNakSub is an answer, whatever its
// payload; every other packet is not.
constexpr std::optional<Answer> AnswerOf(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload) {
  if (group != kAckGroup || (sub != kAckSub && sub != kNakSub)) return std::nullopt;
  Answer a;
  a.ack = sub == kAckSub;
  if (payload.size() >= 2) a.to = CommandId{payload[0], payload[1]};
  return a;
}

}  // namespace als
