// What the serial line does to bytes on their way: a reader at the wrong
// speed, and random damage. Deterministic for a seed, so that a failing run
// can be replayed.
#pragma once

#include <cstdint>
#include <span>

#include "cmd/orvello-rxsim/packets.h"

namespace rxsim {

// A small seeded generator (SplitMix64). Its output is fixed by the
// algorithm, unlike the standard distributions, so a seed gives the same run
// with any compiler.
class Rng {
 public:
  // Generators with one seed and different streams are independent, so a new
  // use of randomness does not shift an older one.
  Rng(std::uint64_t seed, std::uint64_t stream)
      : state_(seed * 0x9E3779B97F4A7C15u ^ (stream + 1) * 0xD1B54A32D192ED03u) {}
  std::uint64_t Next();
  // Uniform in [0, n); 0 when n is 0.
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
  // True with probability p.
  bool Chance(double p);

 private:
  std::uint64_t state_;
};

// The bytes a UART reading at readerBaud delivers from one burst sent back to
// back at senderBaud (8N1, the line idle before and after). The reader's
// clock is off by up to 2 % per burst, where it catches each start bit varies
// by up to 1/16 of its bit, as with a 16x oversampling UART, and the idle time
// before the burst is random. A slower reader spans several sent bytes per frame and delivers
// fewer bytes; a faster one sees a start bit in most runs of zeros and
// delivers more. Bytes with a framing error are delivered as read, as a raw
// terminal does.
Bytes Misclock(std::span<const std::uint8_t> sent, std::int64_t senderBaud, std::int64_t readerBaud, Rng& rng);

// Flips one random bit in each byte with probability rate; returns how many
// bytes were damaged.
std::uint64_t Damage(std::span<std::uint8_t> bytes, double rate, Rng& rng);

}  // namespace rxsim
