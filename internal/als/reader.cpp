/*
 * Takes the bytes that may belong to a packet: makes room in the window, lets the hunter judge the
 * byte through a sink, then stores it or empties the window.
 */
#include "internal/als/reader.h"

#include <cstring>

namespace als {

PacketReader::PacketReader() : window_(new std::uint8_t[kWindow]) {}

struct ReaderSink {
  PacketReader& r;
  const Packet* told = nullptr;

  void Valid(const Candidate& c) {
    // fed_ already counts the closing byte: with 12 bytes fed and a 2-byte payload, start is 12 -
    // 10 = 2.
    const std::uint64_t start = r.fed_ - (kOverhead + c.length);
    r.packet_.group = c.group;
    r.packet_.sub = c.sub;
    r.packet_.offset = start;
    r.packet_.payload = {r.window_.get() + (start + kHeaderSize - r.base_), c.length};
    told = &r.packet_;
  }
  void Failed(std::size_t span, bool nested) {
    if (nested) return;
    ++r.checksumFailures_;
    r.failedAt_ = r.fed_ - span;
  }
};

const Packet* PacketReader::feedCandidates(std::uint8_t b) {
  if (used_ == kWindow) {
    // Before feeding: the packet told last is valid until now.
    const std::size_t keep = hunter_.LiveSpan();
    std::memmove(window_.get(), window_.get() + (used_ - keep), keep);
    base_ += used_ - keep;
    used_ = keep;
  }
  ReaderSink sink{*this};
  hunter_.Feed(b, sink);
  if (hunter_.Idle()) {
    // Only the count is reset; the bytes stay, so a payload just told remains readable.
    used_ = 0;
  } else {
    window_[used_++] = b;
  }
  return sink.told;
}

}  // namespace als
