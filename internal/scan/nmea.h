// Recognises NMEA 0183 sentences ("$...*hh") in a byte stream fed one byte at
// a time, checking the XOR checksum.
#pragma once

#include <cstdint>
#include <string_view>

namespace scan {

class NMEAReader {
 public:
  enum class Result { kNone, kSentence, kChecksumFailure };

  // A sentence longer than this is taken for noise, not a sentence.
  static constexpr int kMaxSentence = 120;

  // offset: the byte's position in the stream.
  Result Feed(std::uint8_t b, std::uint64_t offset) {
    if (len_ == 0 && b != '$') [[likely]] return Result::kNone;
    return step(b, offset);
  }

  // After kSentence or kChecksumFailure: "$GPGGA,...*hh" and the offset of
  // its "$".
  std::string_view Sentence() const { return {buf_, static_cast<std::size_t>(len_done_)}; }
  std::uint64_t SentenceOffset() const { return start_; }
  // "GPGGA": the address field of the last sentence.
  std::string_view Address() const;

 private:
  Result step(std::uint8_t b, std::uint64_t offset);

  char buf_[kMaxSentence];
  int len_ = 0;       // bytes of the candidate so far; 0 while hunting
  int len_done_ = 0;  // length of the last finished sentence
  int star_ = -1;     // index of "*" in buf_, -1 before it
  std::uint8_t sum_ = 0;
  std::uint64_t start_ = 0;
};

}  // namespace scan
