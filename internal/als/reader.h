// Whole ALS packets out of a byte stream, for callers that need the payload
// (orvtool, the receiver simulator). It follows als::Parser's sync and
// checksum rules exactly; the run keeps using Parser, which stores nothing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "internal/als/parser.h"

namespace als {

struct Packet {
  std::uint8_t group = 0;
  std::uint8_t sub = 0;
  std::span<const std::uint8_t> payload;  // valid until the next Feed
  std::uint64_t offset = 0;               // stream offset of the packet's 0xF1
};

class PacketReader {
 public:
  // Room for the largest payload is taken once, so feeding never allocates.
  PacketReader();

  // Advances by one byte; returns the packet that b completes, else null.
  // The packet is valid until the next Feed.
  const Packet* Feed(std::uint8_t b) {
    ++fed_;
    // Most bytes are hunted past or are payload: keep both off the table.
    if (state_ == stateSync1) [[likely]] {
      if (b == 0xF1) {
        state_ = stateSync2;
        start_ = fed_ - 1;
      }
      return nullptr;
    }
    if (state_ == statePayload && payload_.size() + 1 < length_) [[likely]] {
      payload_.push_back(b);
      addChecksum(b);
      return nullptr;
    }
    return feedState(b);
  }

  // Bytes fed so far.
  std::uint64_t Offset() const { return fed_; }
  // Packets whose checksum A or B did not match.
  std::uint64_t ChecksumFailures() const { return checksumFailures_; }
  // Where the packet that failed last began.
  std::uint64_t LastFailureOffset() const { return failedAt_; }
  // Where the packet under way began; meaningful from stateGroup on.
  std::uint64_t CandidateOffset() const { return start_; }
  parserState State() const { return state_; }

 private:
  const Packet* feedState(std::uint8_t b);
  void addChecksum(std::uint8_t b) {
    ck1_ = static_cast<std::uint8_t>(ck1_ + b);
    ck2_ = static_cast<std::uint8_t>(ck2_ + ck1_);
  }
  void resync(std::uint8_t b);

  parserState state_ = stateSync1;
  std::uint16_t length_ = 0;
  std::uint8_t ck1_ = 0;
  std::uint8_t ck2_ = 0;
  std::uint64_t fed_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t checksumFailures_ = 0;
  std::uint64_t failedAt_ = 0;
  std::vector<std::uint8_t> payload_;
  Packet packet_;
};

}  // namespace als
