/*
 * Checks that the simulated line errors can be replayed from a seed and stay within expected
 * bounds. Fixed pseudo-random bytes go through Misclock at equal and unequal speeds, and through
 * Damage at several rates. Every draw advances an Rng, so a replay needs a new generator with the
 * same seed and stream, not the used one.
 */
#include "cmd/orvello-rxsim/line.h"

#include <gtest/gtest.h>

namespace rxsim {
namespace {

// Has its own fixed seed and stream, so equal lengths give equal bytes in every test.
Bytes sample(std::size_t n) {
  Bytes b(n);
  Rng rng(7, 99);
  for (std::uint8_t& x : b) x = static_cast<std::uint8_t>(rng.Next());
  return b;
}

TEST(Misclock, SameSpeedDeliversTheBytesUnchanged) {
  const Bytes sent = sample(500);
  for (std::int64_t baud : {9600, 115200, 230400, 921600}) {
    Rng rng(1, 0);
    // Even at the worst 2 % clock error and a start caught 1/16 bit late, the stop bit is sampled
    // 9.31 to 9.75 bits after the start edge. That is still inside it, so the reader finds the
    // next start bit on time.
    EXPECT_EQ(Misclock(sent, baud, baud, rng), sent) << baud;
  }
}

TEST(Misclock, SameSeedSameGarbage) {
  const Bytes sent = sample(300);
  Rng a(5, 3), b(5, 3), c(6, 3);
  const Bytes first = Misclock(sent, 230400, 115200, a);
  EXPECT_EQ(Misclock(sent, 230400, 115200, b), first);
  // Another seed moves where the reader catches the start bits.
  bool differs = false;
  // c is not reset between tries, so each one draws a new clock error and start offsets; a single
  // try might match by chance.
  for (int i = 0; i < 5 && !differs; ++i) differs = Misclock(sent, 230400, 115200, c) != first;
  EXPECT_TRUE(differs);
}

TEST(Misclock, ByteCountFollowsTheSpeedRatio) {
  const Bytes sent = sample(2000);
  const struct {
    std::int64_t sender, reader;
    double lo, hi;  // delivered bytes per byte sent
  } cases[] = {
      // A slower reader takes several sent bytes per frame.
      {230400, 115200, 0.3, 0.75},
      {230400, 57600, 0.15, 0.4},
      {230400, 9600, 0.02, 0.08},
      {115200, 38400, 0.2, 0.5},
      // A faster one finds a start bit in most runs of zeros.
      {115200, 230400, 1.05, 2.5},
      {9600, 230400, 2, 30},
      {38400, 115200, 1.05, 4},
  };
  for (const auto& c : cases) {
    Rng rng(1, 0);
    const Bytes got = Misclock(sent, c.sender, c.reader, rng);
    const double ratio = static_cast<double>(got.size()) / static_cast<double>(sent.size());
    EXPECT_GE(ratio, c.lo) << c.sender << " read at " << c.reader;
    EXPECT_LE(ratio, c.hi) << c.sender << " read at " << c.reader;
    EXPECT_NE(got, sent);
  }
}

TEST(Damage, FlipsOneBitInRoughlyTheShareAsked) {
  const Bytes clean = sample(20000);
  for (double rate : {0.0, 0.01, 0.2}) {
    Bytes b = clean;
    Rng rng(3, 2);
    const std::uint64_t n = Damage(b, rate, rng);
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (b[i] == clean[i]) continue;
      ++changed;
      EXPECT_EQ(__builtin_popcount(b[i] ^ clean[i]), 1) << "byte " << i;
    }
    EXPECT_EQ(changed, n);
    // The margin is 20 % of the expected count plus one: 200 ± 41 at rate 0.01, 4000 ± 801 at 0.2.
    EXPECT_NEAR(static_cast<double>(n), rate * static_cast<double>(b.size()), 0.2 * rate * 20000 + 1) << rate;
    Bytes again = clean;
    Rng same(3, 2);
    Damage(again, rate, same);
    EXPECT_EQ(again, b) << "seeded";
  }
}

}  // namespace
}  // namespace rxsim
