#include "cmd/orvello-rxsim/packets.h"

#include "internal/rtcm/crc24q.h"

namespace rxsim {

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

bool AlsSplitter::Feed(std::uint8_t b, AlsFrame* frame) {
  switch (state_) {
    case kSync1:
      if (b == kAlsSync1) state_ = kSync2;
      return false;
    case kSync2:
      if (b == kAlsSync2) {
        cur_ = AlsFrame{};
        sum_ = AlsChecksum{};
        read_ = 0;
        state_ = kGroup;
      } else {
        state_ = b == kAlsSync1 ? kSync2 : kSync1;
      }
      return false;
    case kGroup:
      cur_.group = b;
      add(b);
      state_ = kSub;
      return false;
    case kSub:
      cur_.sub = b;
      add(b);
      state_ = kLen1;
      return false;
    case kLen1:
      cur_.length = b;
      add(b);
      state_ = kLen2;
      return false;
    case kLen2:
      cur_.length = static_cast<std::uint16_t>(cur_.length | (b << 8));
      add(b);
      state_ = cur_.length == 0 ? kCk1 : kPayload;
      return false;
    case kPayload:
      add(b);
      if (++read_ == cur_.length) state_ = kCk1;
      return false;
    case kCk1:
      if (b == sum_.a) {
        state_ = kCk2;
        return false;
      }
      state_ = b == kAlsSync1 ? kSync2 : kSync1;
      cur_.valid = false;
      *frame = cur_;
      return true;
    case kCk2:
      state_ = kSync1;
      cur_.valid = b == sum_.b;
      *frame = cur_;
      return true;
  }
  state_ = kSync1;
  return false;
}

Bytes RtcmFrame(std::span<const std::uint8_t> payload) {
  Bytes f;
  f.reserve(payload.size() + 6);
  f.push_back(kRtcmPreamble);
  f.push_back(static_cast<std::uint8_t>((payload.size() >> 8) & 0x03));
  f.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  f.insert(f.end(), payload.begin(), payload.end());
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
