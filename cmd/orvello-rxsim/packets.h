// Wire formats the simulated receiver speaks: ALS command/reply packets and
// RTCM 3 frames. Spelled here again, apart from internal/als/wire.h, on
// purpose: the end-to-end tests then check the programs against a second
// reading of the format, not against their own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rxsim {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kAlsSync1 = 0xF1;
inline constexpr std::uint8_t kAlsSync2 = 0xD9;
inline constexpr std::uint8_t kAckGroup = 0x05;
inline constexpr std::uint8_t kAckSub = 0x01;
inline constexpr std::uint8_t kNakSub = 0x00;

struct AlsChecksum {
  std::uint8_t a = 0;
  std::uint8_t b = 0;
};

// Sums over group, sub, both length bytes and the payload.
AlsChecksum AlsSum(std::span<const std::uint8_t> covered);

// A complete packet: sync, group, sub, little-endian length, payload, checksum.
Bytes AlsPacket(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload);

// ACK (or NAK) of a command: group 0x05, payload the command's group and sub.
Bytes AlsReply(bool ack, std::uint8_t cmdGroup, std::uint8_t cmdSub);

inline constexpr std::uint8_t kRtcmPreamble = 0xD3;
inline constexpr int kRtcmMaxPayload = 1023;

// Frames a payload of 1..1023 bytes: preamble, length, payload, CRC.
Bytes RtcmFrame(std::span<const std::uint8_t> payload);

// A payload of `size` bytes (at least 2) that starts with the 12-bit message
// number; the filler varies with seq so that consecutive frames differ.
Bytes RtcmPayload(int messageNumber, int size, std::uint32_t seq);

}  // namespace rxsim
