// Recognises NMEA 0183 sentences ("$...*hh") in a byte stream fed one byte at
// a time, checking the XOR checksum. The line end that follows a sentence is
// part of it: a clean stream of sentences has no byte outside them.
#pragma once

#include <cstdint>
#include <string_view>

namespace nmea {

class Reader {
 public:
  // kLineEnd: the byte is the line end (CR LF, a lone LF or a lone CR) right
  // after the checksum digits of the sentence just reported.
  enum class Result { kNone, kSentence, kChecksumFailure, kLineEnd };

  // "$" to the checksum digits, line end excluded: a longer run is taken for
  // noise, not a sentence. The standard allows 82 with the line end; some
  // receivers' proprietary sentences run longer.
  static constexpr int kMaxSentence = 120;

  // offset: the byte's position in the stream.
  Result Feed(std::uint8_t b, std::uint64_t offset) {
    if (len_ == 0 && b != '$') [[likely]]
      return Result::kNone;
    return step(b, offset);
  }

  // After kSentence or kChecksumFailure: "$GPGGA,...*hh" and the offset of
  // its "$".
  std::string_view Sentence() const { return {buf_, static_cast<std::size_t>(len_done_)}; }
  std::uint64_t SentenceOffset() const { return start_; }
  // One past the last byte of the last sentence, its line end included so far.
  std::uint64_t SentenceEnd() const { return end_; }
  // "GPGGA": the address field of the last sentence.
  std::string_view Address() const;
  // True while nothing is under way, not even a line end: only a "$" then
  // changes anything.
  bool Hunting() const { return len_ == 0; }
  // True while a candidate that began at SentenceOffset() is under way.
  bool InSentence() const { return len_ > 0; }

 private:
  Result step(std::uint8_t b, std::uint64_t offset);
  Result lineEnd(std::uint8_t b, std::uint64_t offset);

  // After a sentence, len_ is kAfterSentence until its line end is over, or
  // kAfterCR between a CR and the LF that may follow it.
  static constexpr int kAfterSentence = -1;
  static constexpr int kAfterCR = -2;

  char buf_[kMaxSentence];
  int len_ = 0;       // bytes of the candidate so far; 0 while hunting
  int len_done_ = 0;  // length of the last finished sentence
  int star_ = -1;     // index of "*" in buf_, -1 before it
  std::uint8_t sum_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
};

}  // namespace nmea
