/*
 * Tests for a list of users kept as text with hashed passwords: parsing it, checking passwords
 * against it, and replacing one user's line. The well-formed hash lines come from HashLine with a
 * fixed salt and low iteration counts, then pass through UserFile::Parse, whose error is checked
 * before its result is used. WithLine is tested on plain strings, as it looks at the name and not
 * at the hash.
 */
#include "internal/relay/userfile.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace relay {
namespace {

// Sixteen bytes, matching the 32 hex digits of the all-zero salt in the refusal cases.
const std::vector<std::uint8_t> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(UserFile, ChecksPasswordsAgainstTheHashedLines) {
  // A comment, a blank line, a CRLF ending and two different iteration counts share one text, so
  // Check must work from the values of the user's own line.
  const std::string text = "# rovers of site 3\n\n" + HashLine("rover1", "s3cret", kSalt, 2) + "\r\n" +
                           HashLine("rover2", "other", kSalt, 3) + "\n";
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << "the file holds no password";
  auto [f, err] = UserFile::Parse(text);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(f.Size(), 2u);
  EXPECT_TRUE(f.Check("rover1", "s3cret"));
  EXPECT_TRUE(f.Check("rover1", "s3cret")) << "and again, from what it remembers";
  EXPECT_FALSE(f.Check("rover1", "s3cret "));
  EXPECT_FALSE(f.Check("rover1", "other")) << "another user's password";
  EXPECT_TRUE(f.Check("rover2", "other"));
  EXPECT_FALSE(f.Check("nobody", "s3cret"));
  EXPECT_FALSE(f.Check("", ""));
}

TEST(UserFile, RefusesLinesNotOfTheFormNamingTheLine) {
  const std::string good = HashLine("a", "p", kSalt, 2);
  // The hash is what follows the last colon. Reusing a well-formed one leaves a single bad field
  // per case, which ties the message to that field.
  const std::string hash = good.substr(good.rfind(':') + 1), salt(32, '0');
  const struct {
    std::string line, want;
  } cases[] = {
      {"rover1:s3cret", "not NAME:pbkdf2-sha256"},
      {"rover1:md5:2:" + salt + ":" + hash, "not NAME:pbkdf2-sha256"},
      {"bad name:pbkdf2-sha256:2:" + salt + ":" + hash, "malformed name"},
      {"a:pbkdf2-sha256:0:" + salt + ":" + hash, "iteration count out of range"},
      {"a:pbkdf2-sha256:99999999999999999999:" + salt + ":" + hash, "malformed iteration count"},
      {"a:pbkdf2-sha256:2:0102:" + hash, "malformed salt"},
      {"a:pbkdf2-sha256:2:" + salt + ":" + hash.substr(2), "malformed hash"},
      {"a:pbkdf2-sha256:2:" + salt + ":" + std::string(64, 'G'), "malformed hash"},
      {good + "\n" + good, "line 3: a second line for a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto [f, err] = UserFile::Parse("# header\n" + c.line + "\n");
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << err.Message();
    EXPECT_NE(err.Message().find("line "), std::string::npos) << err.Message();
  }
}

TEST(WithLine, ReplacesTheNamesLineOrAddsOneKeepingTheRest) {
  const std::string text = "# site 3\nrover1:old\nrover2:keep\n";
  EXPECT_EQ(WithLine(text, "rover1", "rover1:new"), "# site 3\nrover1:new\nrover2:keep\n");
  EXPECT_EQ(WithLine(text, "rover3", "rover3:new"), text + "rover3:new\n");
  // The old line has no newline at its end, yet the result has one.
  EXPECT_EQ(WithLine("rover1:old", "rover1", "rover1:new"), "rover1:new\n");
  EXPECT_EQ(WithLine("", "a", "a:x"), "a:x\n");
  EXPECT_EQ(WithLine("#rover1:old\n", "rover1", "rover1:x"), "#rover1:old\nrover1:x\n") << "a comment stays";
}

}  // namespace
}  // namespace relay
