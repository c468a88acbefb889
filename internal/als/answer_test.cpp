#include "internal/als/answer.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace als {
namespace {

TEST(AnswerOf, TheOneRule) {
  struct Case {
    std::uint8_t group, sub;
    std::vector<std::uint8_t> payload;
    std::optional<Answer> want;
  };
  const std::vector<Case> cases = {
      {0x05, 0x01, {0x06, 0x10}, Answer{true, CommandId{0x06, 0x10}}},
      {0x05, 0x00, {0x06, 0x10, 0x99}, Answer{false, CommandId{0x06, 0x10}}},
      // An answer that names no command is still an answer (counted).
      {0x05, 0x01, {0x06}, Answer{true, std::nullopt}},
      {0x05, 0x00, {}, Answer{false, std::nullopt}},
      // Group 05's other subs and other groups' 00/01 are not answers.
      {0x05, 0x02, {0x06, 0x10}, std::nullopt},
      {0x06, 0x01, {0x06, 0x10}, std::nullopt},
      {0x04, 0x00, {0x06, 0x10}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Answer> got = AnswerOf(c.group, c.sub, c.payload);
    SCOPED_TRACE(testing::Message() << int(c.group) << " " << int(c.sub) << " len " << c.payload.size());
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->ack, c.want->ack);
    EXPECT_EQ(got->to, c.want->to);
  }
}

}  // namespace
}  // namespace als
