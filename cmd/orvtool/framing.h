// ALS framing helpers shared by orvtool's commands. The format itself is
// spelled in internal/als/wire.h; these are its names in orvtool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/als/wire.h"

namespace orvtool {

inline constexpr std::size_t kMaxPayload = als::kMaxPayload;

using Checksum = als::Checksum;

// The two running sums over group, sub, length and payload (the bytes after
// the sync pair).
inline Checksum alsChecksum(std::span<const std::uint8_t> covered) { return als::ChecksumOf(covered); }

// A whole packet: sync, group, sub, length, payload, checksum.
inline std::vector<std::uint8_t> frameALS(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload) {
  return als::Encode(group, sub, payload);
}

// "F1 D9 06 01": upper case, blank-separated.
std::string hexBytes(std::span<const std::uint8_t> bytes);

}  // namespace orvtool
