/*
 * Checks the hash against fixed digests and then against itself: the first test hashes whole
 * strings through Of, the second feeds one input to a Hasher in pieces and expects what Of gives.
 */
#include "internal/sha256/sha256.h"

#include <string>

#include <gtest/gtest.h>

namespace sha256 {
namespace {

// The FIPS 180-4 examples (one block, two blocks, a million 'a'), the empty
// message, and lengths on each side of the padding boundary.
TEST(Sha256, GivesThePublishedDigests) {
  // Padding adds one marker byte and an 8-byte length: 55 + 1 + 8 fills one 64-byte block exactly,
  // while 56 bytes need a second.
  const struct {
    std::string name, input, want;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"55 bytes", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 bytes", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"64 bytes", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Of(c.input), c.want);
  }
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  std::string input;
  // The values repeat only after 256 bytes, so neighbouring 64-byte blocks differ and a swapped
  // one would show.
  for (int i = 0; i < 1000; ++i) input += static_cast<char>(i * 31 + 7);
  const std::string whole = Of(input);
  for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 999u}) {
    SCOPED_TRACE(piece);
    Hasher h;
    // substr clips the last piece: with 999, the 1000 bytes arrive as 999 and then 1.
    for (std::size_t at = 0; at < input.size(); at += piece) h.Update(std::string_view(input).substr(at, piece));
    EXPECT_EQ(Hex(h.Final()), whole);
    // Starts over after Final.
    h.Update("abc");
    EXPECT_EQ(Hex(h.Final()), Of("abc"));
  }
}

}  // namespace
}  // namespace sha256
