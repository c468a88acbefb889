#include "internal/flag/values.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace flag {
namespace {

using namespace std::chrono_literals;

TEST(ParseDecimal, NumbersAreDecimalWhateverTheirLeadingZeros) {
  const struct {
    const char* text;
    std::int64_t value;
    NumError err;
  } cases[] = {
      {"0115200", 115200, NumError::kNone},
      {"+9600", 9600, NumError::kNone},
      {"-5", -5, NumError::kNone},
      {"010", 10, NumError::kNone},
      {"9223372036854775807", 9223372036854775807, NumError::kNone},
      {"-9223372036854775808", INT64_MIN, NumError::kNone},
      {"9223372036854775808", 0, NumError::kRange},
      {"0x1C200", 0, NumError::kSyntax},
      {"115_200", 0, NumError::kSyntax},
      {"", 0, NumError::kSyntax},
      {"-", 0, NumError::kSyntax},
      {"12a", 0, NumError::kSyntax},
  };
  for (const auto& c : cases) {
    const IntResult r = ParseDecimal(c.text);
    EXPECT_EQ(r.err, c.err) << c.text;
    EXPECT_EQ(r.value, c.value) << c.text;
  }
}

// A deadline past the clock's end would wrap into the past.
TEST(ParseWait, RefusesWhatTheClockCannotCount) {
  EXPECT_EQ(ParseWait("876000h").value, kMaxWait);
  EXPECT_EQ(ParseWait("876000h1ns").err, NumError::kRange);
  EXPECT_EQ(ParseWait("2562047h").err, NumError::kRange);
  EXPECT_EQ(ParseWait("1.5s").value, 1500ms);
  EXPECT_EQ(ParseWait("5").err, NumError::kSyntax);
}

}  // namespace
}  // namespace flag
