/*
 * Checks HMAC and PBKDF2 against published vectors, and the byte comparison on small strings.
 * Inputs are kept as strings and viewed as bytes, while results are turned into lower-case hex so
 * that a mismatch prints readably.
 */
#include "internal/sha256/pbkdf2.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sha256 {
namespace {

// The span points into s and owns nothing, so s must outlive it. A temporary made from a literal
// lasts until the comparison it is passed to has returned.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Takes a span of any length, where the library's Hex takes only a 32-byte digest; the 40-byte key
// below needs this. The high half comes first: 0xb0 gives "b0".
std::string hex(std::span<const std::uint8_t> b) {
  std::string out;
  for (const std::uint8_t c : b) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// RFC 4231 cases 1, 2 and 6 (a key longer than a block).
TEST(HMAC, GivesThePublishedCodes) {
  const struct {
    std::string key, data, want;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Hex(HMAC(bytes(c.key), bytes(c.data))), c.want);
  }
}

// The published PBKDF2-HMAC-SHA256 vectors: one, two and 4096 iterations,
// and a key longer than one digest.
TEST(PBKDF2, GivesThePublishedKeys) {
  const struct {
    std::string password, salt;
    std::uint32_t iterations;
    std::size_t length;
    std::string want;
  } cases[] = {
      {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password + " " + std::to_string(c.iterations));
    // The size of out is what tells PBKDF2 how much to derive. With 40, a second block is computed
    // and only its first 8 bytes are used.
    std::vector<std::uint8_t> out(c.length);
    PBKDF2(c.password, bytes(c.salt), c.iterations, out);
    EXPECT_EQ(hex(out), c.want);
  }
}

// Covers equal contents, a difference in the last byte alone, and a shorter input that matches as
// far as it goes, which the length check refuses.
TEST(EqualInConstantTime, ComparesWholeContents) {
  EXPECT_TRUE(EqualInConstantTime(bytes("abc"), bytes("abc")));
  EXPECT_FALSE(EqualInConstantTime(bytes("abc"), bytes("abd")));
  EXPECT_FALSE(EqualInConstantTime(bytes("abc"), bytes("ab")));
}

}  // namespace
}  // namespace sha256
