#include "internal/als/reader.h"

namespace als {

namespace {
constexpr std::uint8_t sync1 = 0xF1;
constexpr std::uint8_t sync2 = 0xD9;
}  // namespace

PacketReader::PacketReader() { payload_.reserve(0xFFFF); }

void PacketReader::resync(std::uint8_t b) {
  if (b == sync1) {
    state_ = stateSync2;
    start_ = fed_ - 1;
  } else {
    state_ = stateSync1;
  }
}

const Packet* PacketReader::feedState(std::uint8_t b) {
  switch (state_) {
    case stateSync1:
      resync(b);
      return nullptr;
    case stateSync2:
      if (b == sync2) {
        packet_.group = 0;
        packet_.sub = 0;
        length_ = 0;
        ck1_ = 0;
        ck2_ = 0;
        payload_.clear();
        state_ = stateGroup;
      } else {
        resync(b);
      }
      return nullptr;
    case stateGroup:
      packet_.group = b;
      addChecksum(b);
      state_ = stateSub;
      return nullptr;
    case stateSub:
      packet_.sub = b;
      addChecksum(b);
      state_ = stateLen1;
      return nullptr;
    case stateLen1:
      length_ = b;
      addChecksum(b);
      state_ = stateLen2;
      return nullptr;
    case stateLen2:
      length_ = static_cast<std::uint16_t>(length_ + b * 256);
      addChecksum(b);
      state_ = length_ == 0 ? stateCK1 : statePayload;
      return nullptr;
    case statePayload:
      payload_.push_back(b);
      addChecksum(b);
      if (payload_.size() == length_) state_ = stateCK1;
      return nullptr;
    case stateCK1:
      if (b == ck1_) {
        state_ = stateCK2;
      } else {
        ++checksumFailures_;
        failedAt_ = start_;
        resync(b);
      }
      return nullptr;
    case stateCK2:
      // As in Parser, a bad checksum B byte never opens the next packet.
      state_ = stateSync1;
      if (b != ck2_) {
        ++checksumFailures_;
        failedAt_ = start_;
        return nullptr;
      }
      packet_.payload = payload_;
      packet_.offset = start_;
      return &packet_;
  }
  state_ = stateSync1;
  return nullptr;
}

}  // namespace als
