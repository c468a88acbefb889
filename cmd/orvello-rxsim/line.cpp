#include "cmd/orvello-rxsim/line.h"

#include <algorithm>

namespace rxsim {

std::uint64_t Rng::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

bool Rng::Chance(double p) {
  if (p <= 0) return false;
  return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p;
}

Bytes Misclock(std::span<const std::uint8_t> sent, std::int64_t senderBaud, std::int64_t readerBaud, Rng& rng) {
  // Time in ticks: a sent bit lasts 1000 * readerBaud ticks and a read bit
  // 1000 * senderBaud, give or take the reader's clock error of up to 2 %.
  const std::int64_t sentBit = readerBaud * 1000;
  const std::int64_t readBit = senderBaud * (980 + static_cast<std::int64_t>(rng.Below(41)));
  const std::int64_t lead = static_cast<std::int64_t>(rng.Below(10));  // idle bits before the burst
  const std::int64_t bits = lead + 10 * static_cast<std::int64_t>(sent.size());
  auto level = [&](std::int64_t bit) {
    if (bit < lead || bit >= bits) return 1;
    const std::int64_t k = bit - lead;
    const int pos = static_cast<int>(k % 10);
    if (pos == 0) return 0;  // start bit
    if (pos == 9) return 1;  // stop bit
    return (sent[static_cast<std::size_t>(k / 10)] >> (pos - 1)) & 1;
  };
  auto at = [&](std::int64_t t) { return level(t / sentBit); };

  Bytes got;
  std::int64_t t = 0;
  while (true) {
    // Hunt for a low line from t on.
    std::int64_t bit = t / sentBit;
    while (bit < bits && level(bit) != 0) ++bit;
    if (bit >= bits) break;
    const std::int64_t start = std::max(t, bit * sentBit) +
                               static_cast<std::int64_t>(rng.Below(static_cast<std::uint64_t>(readBit / 16 + 1)));
    const std::int64_t centre = start + readBit / 2;
    if (at(centre) != 0) {  // a glitch, not a start bit
      t = centre;
      continue;
    }
    int b = 0;
    for (int j = 0; j < 8; ++j) b |= at(centre + (j + 1) * readBit) << j;
    got.push_back(static_cast<std::uint8_t>(b));
    t = centre + 9 * readBit;  // the stop bit's sample
  }
  return got;
}

std::uint64_t Damage(std::span<std::uint8_t> bytes, double rate, Rng& rng) {
  if (rate <= 0) return 0;
  std::uint64_t n = 0;
  for (std::uint8_t& b : bytes) {
    if (!rng.Chance(rate)) continue;
    b = static_cast<std::uint8_t>(b ^ (1u << rng.Below(8)));
    ++n;
  }
  return n;
}

}  // namespace rxsim
