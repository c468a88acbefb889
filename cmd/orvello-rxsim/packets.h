// Wire formats the simulated receiver speaks: ALS command/reply packets and
// RTCM 3 frames.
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

// What the splitter saw when a packet ended.
struct AlsFrame {
  std::uint8_t group = 0;
  std::uint8_t sub = 0;
  std::uint16_t length = 0;
  bool valid = false;  // false: a checksum byte did not match
  bool operator==(const AlsFrame&) const = default;
};

// Cuts ALS packets out of a byte stream. It resynchronises the way the tool's
// own parser does, so both sides agree on what counts as a packet: a wrong
// checksum A that is itself F1 starts a new packet, a wrong checksum B does not.
class AlsSplitter {
 public:
  // True when b ended a packet (valid or not); the packet is in *frame.
  bool Feed(std::uint8_t b, AlsFrame* frame);

 private:
  enum State { kSync1, kSync2, kGroup, kSub, kLen1, kLen2, kPayload, kCk1, kCk2 };
  void add(std::uint8_t b) {
    sum_.a = static_cast<std::uint8_t>(sum_.a + b);
    sum_.b = static_cast<std::uint8_t>(sum_.b + sum_.a);
  }
  State state_ = kSync1;
  AlsFrame cur_;
  std::uint16_t read_ = 0;
  AlsChecksum sum_;
};

inline constexpr std::uint8_t kRtcmPreamble = 0xD3;
inline constexpr int kRtcmMaxPayload = 1023;

// Frames a payload of 1..1023 bytes: preamble, length, payload, CRC.
Bytes RtcmFrame(std::span<const std::uint8_t> payload);

// A payload of `size` bytes (at least 2) that starts with the 12-bit message
// number; the filler varies with seq so that consecutive frames differ.
Bytes RtcmPayload(int messageNumber, int size, std::uint32_t seq);

}  // namespace rxsim
