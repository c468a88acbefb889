/*
 * Looks up each half of a byte in a digit table, so 0x0A keeps its leading zero and prints as 0A.
 */
#include "internal/als/groupsub.h"

namespace als {

std::string GroupSubText(std::uint8_t group, std::uint8_t sub) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[group >> 4], kDigits[group & 15], ' ', kDigits[sub >> 4], kDigits[sub & 15]};
}

std::string GroupSubText(std::uint16_t groupSub) {
  return GroupSubText(static_cast<std::uint8_t>(groupSub >> 8), static_cast<std::uint8_t>(groupSub & 0xFF));
}

}  // namespace als
