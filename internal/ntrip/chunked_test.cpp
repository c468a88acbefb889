/*
 * Checks the chunk decoder and encoder through one helper that feeds a text in pieces of a chosen
 * size. The same input is decoded with different cuts to show that the result does not depend on
 * where a call ends. Malformed framing must give kBadChunk, the size and line bounds are tried at
 * their edges, and encoded chunks must decode to the data they were made from.
 */
#include "internal/ntrip/chunked.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/ntrip/head.h"

namespace ntrip {
namespace {

// The span borrows the string's memory, so a temporary passed here lasts only to the end of the
// full expression.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Feeding stops at the first error, and nothing is fed if *err is already set, so callers must
// pass it in empty.
std::string decodeAll(const std::string& in, std::size_t step, errs::Error* err, bool* ended) {
  ChunkDecoder d;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < in.size() && !*err; i += step)
    *err = d.Feed(bytes(in).subspan(i, std::min(step, in.size() - i)), out);
  *ended = d.Ended();
  return std::string(out.begin(), out.end());
}

TEST(Chunked, Decodes) {
  const struct {
    std::string in, out;
    bool ended;
  } cases[] = {
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", true},
      {"A\r\n0123456789\r\n", "0123456789", false},
      {"a;ext=1\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n", "0123456789", true},
      {"3\nabc\n0\n\n", "abc", true},
      {"00000003\r\n\r\n\n\r\n", "\r\n\n", false},
      {"3 \r\nabc\r\n", "abc", false},
  };
  for (const auto& c : cases) {
    // Step 1 puts a call boundary between every two bytes; 1000 gives each of these inputs in a
    // single call.
    for (const std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
      errs::Error err;
      bool ended = false;
      EXPECT_EQ(decodeAll(c.in, step, &err, &ended), c.out) << c.in;
      EXPECT_FALSE(err) << c.in << ": " << err.Message();
      EXPECT_EQ(ended, c.ended) << c.in;
    }
  }
}

TEST(Chunked, Refuses) {
  for (const std::string bad : {"-5\r\nhello\r\n", "+5\r\nhello\r\n", "\r\n", "0x5\r\nhello\r\n", "100001\r\n",
                                "FFFFFFFFFFFFFFFF\r\n", "5\r\nhello!\r\n", "5\r\nhelloX\n", "5\rX", "g\r\n"}) {
    errs::Error err;
    bool ended = false;
    decodeAll(bad, 1, &err, &ended);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.As<Fault>(), Fault::kBadChunk) << bad;
  }
  // The largest chunk is taken.
  errs::Error err;
  bool ended = false;
  // 100000 in hex is 1,048,576, exactly kMaxChunk.
  EXPECT_EQ(decodeAll("100000\r\n" + std::string(kMaxChunk, 'x') + "\r\n", 4096, &err, &ended).size(), kMaxChunk);
  EXPECT_FALSE(err);
  // A trailer without end is bounded.
  decodeAll("0\r\n" + std::string(kMaxLine + 1, 'x'), 1 << 16, &err, &ended);
  EXPECT_EQ(err.As<Fault>(), Fault::kBadChunk);
}

TEST(Chunked, ChunkRoundTrips) {
  EXPECT_EQ(Chunk({}), "0\r\n\r\n");
  const std::string data(300, 'z');
  // 300 is 1 * 256 + 2 * 16 + 12, so 12c in hex.
  EXPECT_EQ(Chunk(bytes(data)).substr(0, 5), "12c\r\n");
  errs::Error err;
  bool ended = false;
  // Pieces of 7 bytes do not line up with the chunks, so one call can hold the end of one chunk
  // and the start of the next.
  EXPECT_EQ(decodeAll(Chunk(bytes("ab")) + Chunk(bytes(data)) + Chunk({}), 7, &err, &ended), "ab" + data);
  EXPECT_FALSE(err);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace ntrip
