#include "cmd/orvello-rxsim/packets.h"

#include "internal/rtcm/crc24q.h"

namespace rxsim {

ALSChecksum ALSSum(std::span<const std::uint8_t> covered) {
  ALSChecksum s;
  for (std::uint8_t b : covered) {
    s.a = static_cast<std::uint8_t>(s.a + b);
    s.b = static_cast<std::uint8_t>(s.b + s.a);
  }
  return s;
}

Bytes ALSPacket(std::uint8_t group, std::uint8_t sub, std::span<const std::uint8_t> payload) {
  Bytes p;
  p.reserve(payload.size() + 8);
  p.push_back(kALSSync1);
  p.push_back(kALSSync2);
  p.push_back(group);
  p.push_back(sub);
  p.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  p.push_back(static_cast<std::uint8_t>((payload.size() >> 8) & 0xFF));
  p.insert(p.end(), payload.begin(), payload.end());
  ALSChecksum s = ALSSum(std::span<const std::uint8_t>(p).subspan(2));
  p.push_back(s.a);
  p.push_back(s.b);
  return p;
}

Bytes ALSReply(bool ack, std::uint8_t cmdGroup, std::uint8_t cmdSub) {
  const std::uint8_t payload[2] = {cmdGroup, cmdSub};
  return ALSPacket(kAckGroup, ack ? kAckSub : kNakSub, payload);
}

Bytes RTCMFrame(std::span<const std::uint8_t> payload) {
  Bytes f;
  f.reserve(payload.size() + 6);
  f.push_back(kRTCMPreamble);
  f.push_back(static_cast<std::uint8_t>((payload.size() >> 8) & 0x03));
  f.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  f.insert(f.end(), payload.begin(), payload.end());
  std::uint32_t crc = rtcm::crc24q(f);
  f.push_back(static_cast<std::uint8_t>(crc >> 16));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  f.push_back(static_cast<std::uint8_t>(crc));
  return f;
}

Bytes RTCMPayload(int messageNumber, int size, std::uint32_t seq) {
  Bytes p(static_cast<std::size_t>(size < 2 ? 2 : size), 0);
  p[0] = static_cast<std::uint8_t>((messageNumber >> 4) & 0xFF);
  p[1] = static_cast<std::uint8_t>((messageNumber & 0x0F) << 4);
  for (std::size_t i = 2; i < p.size(); ++i) {
    p[i] = static_cast<std::uint8_t>(seq * 31u + i);
  }
  return p;
}

bool IsMSMNumber(int number) { return number >= 1071 && number <= 1127 && number % 10 >= 1 && number % 10 <= 7; }

void RTCMReader::Feed(std::uint8_t b, std::vector<RTCMIn>& out) {
  todo_.emplace_back(b, fed_++);
  while (!todo_.empty()) {
    const auto [x, at] = todo_.front();
    todo_.pop_front();
    step(x, at, out);
  }
}

void RTCMReader::step(std::uint8_t b, std::uint64_t at, std::vector<RTCMIn>& out) {
  if (candidate_.empty()) {
    if (b == kRTCMPreamble) {
      candidate_.push_back(b);
      candidateAt_ = at;
    }
    return;
  }
  candidate_.push_back(b);
  if (candidate_.size() == 2 && (b & 0xFC) != 0) return retry();
  if (candidate_.size() < 3) return;
  const std::size_t length = static_cast<std::size_t>(candidate_[1] & 0x03) << 8 | candidate_[2];
  if (candidate_.size() < length + 6) return;
  const std::uint32_t crc = rtcm::crc24q(std::span<const std::uint8_t>(candidate_).first(length + 3));
  const std::uint32_t got = static_cast<std::uint32_t>(candidate_[length + 3]) << 16 |
                            static_cast<std::uint32_t>(candidate_[length + 4]) << 8 | candidate_[length + 5];
  if (crc == got) {
    RTCMIn f{true, -1, -1, candidateAt_};
    if (length >= 2) f.number = candidate_[3] << 4 | candidate_[4] >> 4;
    if (length >= 3) f.station = (candidate_[4] & 0x0F) << 8 | candidate_[5];
    out.push_back(f);
    candidate_.clear();
    return;
  }
  if (candidateAt_ >= failedUntil_) {
    out.push_back(RTCMIn{false, -1, -1, candidateAt_});
    failedUntil_ = candidateAt_ + candidate_.size();
  }
  retry();
}

void RTCMReader::retry() {
  for (std::size_t i = candidate_.size(); i > 1; --i) todo_.emplace_front(candidate_[i - 1], candidateAt_ + i - 1);
  candidate_.clear();
}

void RTCMReader::DropFrom(std::uint64_t offset) {
  if (!candidate_.empty() && candidateAt_ >= offset) candidate_.clear();
}

}  // namespace rxsim
