// ALS framing helpers shared by orvtool's commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvtool {

// The 16-bit length field's largest value.
inline constexpr std::size_t kMaxPayload = 0xFFFF;

struct Checksum {
  std::uint8_t a = 0, b = 0;
};

// The two running sums over group, sub, length and payload (the bytes after
// the sync pair).
Checksum alsChecksum(std::span<const std::uint8_t> covered);

// A whole packet: sync, group, sub, length, payload, checksum.
std::vector<std::uint8_t> frameALS(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload);

// "F1 D9 06 01": upper case, blank-separated.
std::string hexBytes(std::span<const std::uint8_t> bytes);

}  // namespace orvtool
