#include "internal/rtcm/bits.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace rtcm {
namespace {

// The reading the decoders were written against: a bit at a time, and past
// the end a zero, Short() and the position at the end.
struct bitByBit {
  const std::vector<std::uint8_t>& data;
  std::size_t pos = 0;
  bool isShort = false;
  std::uint64_t U(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      if ((pos >> 3) >= data.size()) {
        isShort = true;
        return 0;
      }
      v = v << 1 | ((data[pos >> 3] >> (7 - (pos & 7))) & 1u);
      ++pos;
    }
    return v;
  }
};

// Random fields of every width from 0 to 64 bits (and a few wider, which keep
// their last 64) over payloads of every length to 40 bytes, read to past
// their end: the same values and the same Short() at every step.
TEST(Bits, ReadsAsBitByBit) {
  std::uint32_t seed = 5;
  auto next = [&seed] { return seed = seed * 1103515245 + 12345; };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(round % 41));
    for (auto& b : data) b = static_cast<std::uint8_t>(next() >> 23);
    Bits fast(data);
    bitByBit slow{data};
    for (int field = 0; field < 20; ++field) {
      const int n = next() % 13 == 0 ? 65 + static_cast<int>(next() >> 28) : static_cast<int>((next() >> 16) % 65);
      ASSERT_EQ(fast.U(n), slow.U(n)) << round << ", field " << field << " of " << n << " bits";
      ASSERT_EQ(fast.Short(), slow.isShort) << round << ", field " << field;
    }
  }
}

}  // namespace
}  // namespace rtcm
