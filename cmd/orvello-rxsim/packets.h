// Wire formats the simulated receiver speaks: ALS command/reply packets and
// RTCM 3 frames, built and (by a rover) read. Spelled here again, apart from
// internal/als/wire.h and internal/rtcm, on purpose: the end-to-end tests
// then check the programs against a second reading of the format, not
// against their own.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

namespace rxsim {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kALSSync1 = 0xF1;
inline constexpr std::uint8_t kALSSync2 = 0xD9;
inline constexpr std::uint8_t kAckGroup = 0x05;
inline constexpr std::uint8_t kAckSub = 0x01;
inline constexpr std::uint8_t kNakSub = 0x00;

struct ALSChecksum {
  std::uint8_t a = 0;
  std::uint8_t b = 0;
};

// Sums over group, sub, both length bytes and the payload.
ALSChecksum ALSSum(std::span<const std::uint8_t> covered);

// A complete packet: sync, group, sub, little-endian length, payload, checksum.
Bytes ALSPacket(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload);

// ACK (or NAK) of a command: group 0x05, payload the command's group and sub.
Bytes ALSReply(bool ack, std::uint8_t cmdGroup, std::uint8_t cmdSub);

inline constexpr std::uint8_t kRTCMPreamble = 0xD3;
inline constexpr int kRTCMMaxPayload = 1023;

// Frames a payload of 1..1023 bytes: preamble, length, payload, CRC.
Bytes RTCMFrame(std::span<const std::uint8_t> payload);

// A payload of `size` bytes (at least 2) that starts with the 12-bit message
// number; the filler varies with seq so that consecutive frames differ.
Bytes RTCMPayload(int messageNumber, int size, std::uint32_t seq);

// Whether a message number is an MSM (1 to 7) of a constellation from GPS
// (1071..1077) to BeiDou (1121..1127).
bool IsMSMNumber(int number);

// A frame a rover's port read, or a candidate that failed.
struct RTCMIn {
  bool valid = false;        // the CRC matched
  int number = -1;           // message number; -1 under 2 payload bytes or when not valid
  int station = -1;          // the 12 bits after it (the reference station ID of MSM and
                             // station messages); -1 under 3 payload bytes or when not valid
  std::uint64_t offset = 0;  // stream offset of the preamble
};

// Whole RTCM 3 frames out of a byte stream, as a receiver's port reads
// them: a candidate starts at a preamble whose next six bits (reserved) are
// zero and ends after its length and the CRC. A candidate that fails is read
// again from its second byte on, so that a stray preamble never hides the
// frames after it.
class RTCMReader {
 public:
  // Takes one byte; appends what it completes to out: valid frames, and the
  // candidates that failed their CRC, not counting those that began inside
  // one that failed already (they may be its payload).
  void Feed(std::uint8_t b, std::vector<RTCMIn>& out);
  // Gives up a candidate that began at `offset` or later: the caller knows
  // those bytes were another protocol's.
  void DropFrom(std::uint64_t offset);
  // Bytes fed so far.
  std::uint64_t Offset() const { return fed_; }

 private:
  void step(std::uint8_t b, std::uint64_t at, std::vector<RTCMIn>& out);
  void retry();

  Bytes candidate_;
  std::uint64_t candidateAt_ = 0;
  // Bytes to read (again) before the next one fed, with their offsets.
  std::deque<std::pair<std::uint8_t, std::uint64_t>> todo_;
  std::uint64_t fed_ = 0;
  std::uint64_t failedUntil_ = 0;  // end of the failed candidates counted
};

}  // namespace rxsim
