/*
 * Builds ALS packets and RTCM 3 frames, each returned as a new vector holding one complete
 * message. AlsReply hands AlsPacket a two-byte payload, and AlsPacket closes the packet with the
 * sums from AlsSum, while RtcmPayload makes content for RtcmFrame to wrap. No state is kept
 * between calls, so equal arguments give equal bytes.
 */
#include "cmd/orvello-rxsim/packets.h"

#include "internal/rtcm/crc24q.h"

namespace rxsim {

// Both sums wrap at 256. Since b adds up the running values of a, it depends on byte order: 05 01
// 02 00 06 01 gives a = 0F and b = 38.
AlsChecksum AlsSum(std::span<const std::uint8_t> covered) {
  AlsChecksum s;
  for (std::uint8_t b : covered) {
    s.a = static_cast<std::uint8_t>(s.a + b);
    s.b = static_cast<std::uint8_t>(s.b + s.a);
  }
  return s;
}

Bytes AlsPacket(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload) {
  Bytes p;
  p.reserve(payload.size() + 8);
  p.push_back(kAlsSync1);
  p.push_back(kAlsSync2);
  p.push_back(group);
  p.push_back(sub);
  p.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  p.push_back(static_cast<std::uint8_t>((payload.size() >> 8) & 0xFF));
  p.insert(p.end(), payload.begin(), payload.end());
  AlsChecksum s = AlsSum(std::span<const std::uint8_t>(p).subspan(2));
  p.push_back(s.a);
  p.push_back(s.b);
  return p;
}

Bytes AlsReply(bool ack, std::uint8_t cmdGroup, std::uint8_t cmdSub) {
  const std::uint8_t payload[2] = {cmdGroup, cmdSub};
  return AlsPacket(kAckGroup, ack ? kAckSub : kNakSub, payload);
}

Bytes RtcmFrame(std::span<const std::uint8_t> payload) {
  Bytes f;
  f.reserve(payload.size() + 6);
  f.push_back(kRtcmPreamble);
  // The length field has ten bits, so 1023 is sent as 03 FF and 300 as 01 2C.
  f.push_back(static_cast<std::uint8_t>((payload.size() >> 8) & 0x03));
  f.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  f.insert(f.end(), payload.begin(), payload.end());
  // Taken before its own three bytes are appended: it covers preamble, length and payload.
  std::uint32_t crc = rtcm::crc24q(f);
  f.push_back(static_cast<std::uint8_t>(crc >> 16));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  f.push_back(static_cast<std::uint8_t>(crc));
  return f;
}

Bytes RtcmPayload(int messageNumber, int size, std::uint32_t seq) {
  Bytes p(static_cast<std::size_t>(size < 2 ? 2 : size), 0);
  p[0] = static_cast<std::uint8_t>((messageNumber >> 4) & 0xFF);
  p[1] = static_cast<std::uint8_t>((messageNumber & 0x0F) << 4);
  for (std::size_t i = 2; i < p.size(); ++i) {
    p[i] = static_cast<std::uint8_t>(seq * 31u + i);
  }
  return p;
}

}  // namespace rxsim
