#include "internal/text/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace text {
namespace {

// Written as a command file spells a line, so that it reads back as written.
TEST(HexBytes, UpperCaseBlankSeparatedWithNothingAround) {
  const struct Case {
    std::vector<std::uint8_t> bytes;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0xF1, 0xD9, 0x06, 0x01}, "F1 D9 06 01"},
      {{0x0a, 0xff}, "0A FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexBytes(c.bytes), c.want);
}

}  // namespace
}  // namespace text
