// Whole ALS packets out of a byte stream, for callers that need the payload
// (orvtool, the simulator). It finds exactly the packets als::Parser finds, by
// the same rule (hunter.h); the run keeps using Parser, which stores nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "internal/als/hunter.h"

namespace als {

struct Packet {
  std::uint8_t group = 0;
  std::uint8_t sub = 0;
  std::span<const std::uint8_t> payload;  // valid until the next Feed
  std::uint64_t offset = 0;               // stream offset of the packet's 0xF1
};

class PacketReader {
 public:
  // The window is taken once, so feeding never allocates.
  PacketReader();

  // Advances by one byte; returns the packet that b completes, else null.
  // The packet is valid until the next Feed.
  const Packet* Feed(std::uint8_t b) {
    ++fed_;
    // Most bytes are hunted past: keep them off the candidates.
    if (hunter_.Idle()) [[likely]] {
      hunter_.HuntSync(b);
      if (b == kSync1) {
        base_ = fed_ - 1;
        window_[0] = b;
        used_ = 1;
      }
      return nullptr;
    }
    if (used_ < kWindow && hunter_.FeedPayload(b)) [[likely]] {
      window_[used_++] = b;
      return nullptr;
    }
    return feedCandidates(b);
  }

  // Nothing under way: only an F1 can open a candidate.
  bool Idle() const { return hunter_.Idle(); }
  // Takes n bytes that hold no F1 while Idle(), as feeding them would: for a
  // caller that searched for the sync byte itself.
  void Skip(std::size_t n) { fed_ += n; }

  // Takes as many of the n bytes at p as only add to the sums of the
  // candidates under way (Hunter::QuietSpan), as Feed would; returns how
  // many. 0: feed the next byte with Feed.
  std::size_t TakeQuiet(const std::uint8_t* p, std::size_t n) {
    const std::size_t k = hunter_.QuietSpan(p, std::min(n, kWindow - used_));
    if (k == 0) return 0;
    hunter_.TakeQuiet(p, k);
    std::memcpy(window_.get() + used_, p, k);
    used_ += k;
    fed_ += k;
    return k;
  }

  // Gives up the candidates that began at `offset` or later: the caller
  // knows those bytes belong to another protocol's valid frame.
  void DropFrom(std::uint64_t offset) {
    if (offset >= fed_) return;
    hunter_.DropNewerThan(static_cast<std::size_t>(std::min<std::uint64_t>(fed_ - offset, kWindow)));
    if (hunter_.Idle()) used_ = 0;
  }

  // Bytes fed so far.
  std::uint64_t Offset() const { return fed_; }
  // Candidates whose checksum A or B did not match, not counting those that
  // began inside another candidate still under way (they may be its data).
  std::uint64_t ChecksumFailures() const { return checksumFailures_; }
  // Where the candidate that failed last (and was counted) began.
  std::uint64_t LastFailureOffset() const { return failedAt_; }
  // Where the primary candidate under way began; meaningful from stateGroup on.
  std::uint64_t CandidateOffset() const { return fed_ - hunter_.Primary().Span(); }
  // Where the oldest candidate under way began; Offset() when there is none.
  std::uint64_t OldestCandidateOffset() const { return fed_ - hunter_.LiveSpan(); }
  // The primary candidate's state.
  parserState State() const { return hunter_.Primary().state; }

 private:
  // Every candidate lies within the last kMaxPacket bytes, so a window twice
  // that size needs moving down at most once per kMaxPacket bytes fed.
  static constexpr std::size_t kWindow = 2 * kMaxPacket;

  friend struct ReaderSink;
  const Packet* feedCandidates(std::uint8_t b);

  Hunter hunter_;
  std::uint64_t fed_ = 0;
  std::uint64_t checksumFailures_ = 0;
  std::uint64_t failedAt_ = 0;
  // The stream from the oldest candidate's F1 on; window_[0] is at offset base_.
  std::unique_ptr<std::uint8_t[]> window_;
  std::size_t used_ = 0;
  std::uint64_t base_ = 0;
  Packet packet_;
};

}  // namespace als
