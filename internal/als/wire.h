// The ALS packet as it travels on the line, for every reader and writer of it
// in the product: sync pair, group, sub, little-endian payload length, payload,
// and two running sums over everything between the sync pair and the sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace als {

inline constexpr std::uint8_t kSync1 = 0xF1;
inline constexpr std::uint8_t kSync2 = 0xD9;

// Sync pair, group, sub and the two length bytes.
inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::size_t kChecksumSize = 2;
inline constexpr std::size_t kOverhead = kHeaderSize + kChecksumSize;
// The 16-bit length field's largest value.
inline constexpr std::size_t kMaxPayload = 0xFFFF;
inline constexpr std::size_t kMaxPacket = kMaxPayload + kOverhead;

// The receiver's answers to a command: group 05, sub 01 accepted, sub 00
// refused; the first two payload bytes name the command's group and sub.
inline constexpr std::uint8_t kAckGroup = 0x05;
inline constexpr std::uint8_t kAckSub = 0x01;
inline constexpr std::uint8_t kNakSub = 0x00;

struct Checksum {
  std::uint8_t a = 0, b = 0;

  constexpr void Add(std::uint8_t byte) {
    a = static_cast<std::uint8_t>(a + byte);
    b = static_cast<std::uint8_t>(b + a);
  }
  bool operator==(const Checksum&) const = default;
};

// The sums over `covered`: group through the last payload byte.
constexpr Checksum ChecksumOf(std::span<const std::uint8_t> covered) {
  Checksum c;
  for (std::uint8_t b : covered) c.Add(b);
  return c;
}

// A whole packet; payload must not be longer than kMaxPayload.
std::vector<std::uint8_t> Encode(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload);

}  // namespace als
