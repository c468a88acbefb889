/*
 * Checks that Number has three dotted numeric parts and that Text begins with it.
 */
#include "internal/version/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace version {
namespace {

TEST(VersionTest, TextIsTheNumberWithAnOptionalGitDescription) {
  const std::string number(Number());
  const std::string text(Text());
  EXPECT_TRUE(std::regex_match(number, std::regex(R"(\d+\.\d+\.\d+)"))) << number;
  // The number becomes a pattern, so its dots are escaped first: 0.3.0 turns into 0\.3\.0.
  EXPECT_TRUE(text == number ||
              std::regex_match(text, std::regex(std::regex_replace(number, std::regex(R"(\.)"), R"(\.)") +
                                                R"( \([^()\s]+\))")))
      << text;
}

}  // namespace
}  // namespace version
