/*
 * Pins the text of both overloads: leading zeros stay, letters are upper case, and a 16-bit key's
 * high byte comes first.
 */
#include "internal/als/groupsub.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace als {
namespace {

TEST(GroupSubText, IsTwoUpperCaseHexBytes) {
  EXPECT_EQ(GroupSubText(0x06, 0x01), "06 01");
  EXPECT_EQ(GroupSubText(0xF1, 0xAB), "F1 AB");
  EXPECT_EQ(GroupSubText(std::uint16_t{0x0A04}), "0A 04");
  EXPECT_EQ(GroupSubText(std::uint16_t{0xFF00}), "FF 00");
}

}  // namespace
}  // namespace als
