// A packet's group and sub as every program prints them: two upper-case hex
// bytes, one blank between ("06 01").
#pragma once

#include <cstdint>
#include <string>

namespace als {

std::string GroupSubText(std::uint8_t group, std::uint8_t sub);

// The same for the two in one number, the group in the high byte (the key
// the analyses count packets by).
std::string GroupSubText(std::uint16_t groupSub);

}  // namespace als
