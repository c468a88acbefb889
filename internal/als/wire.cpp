/*
 * Builds a packet in one buffer, header first, so the sums can run over the bytes already written.
 */
#include "internal/als/wire.h"

namespace als {

std::vector<std::uint8_t> Encode(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size() + kOverhead);
  for (std::uint8_t b : {kSync1, kSync2, group, sub, static_cast<std::uint8_t>(payload.size() & 0xFF),
                         static_cast<std::uint8_t>(payload.size() >> 8 & 0xFF)}) {
    out.push_back(b);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  // Skips the sync pair and runs before the sums are appended, so neither is covered.
  const Checksum c = ChecksumOf(std::span<const std::uint8_t>(out).subspan(2));
  out.push_back(c.a);
  out.push_back(c.b);
  return out;
}

}  // namespace als
