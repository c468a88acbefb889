/*
 * Runs the state machine behind Feed, where len_ doubles as the state: positive while a candidate
 * is collected, 0 while hunting, negative while a line end may follow. step gathers bytes, keeps a
 * running XOR up to the star and judges the candidate at the second digit after it. A match arms
 * lineEnd for the bytes that come next.
 */
#include "internal/nmea/reader.h"

#include "internal/text/hex.h"

namespace nmea {

std::string_view Reader::Address() const {
  std::string_view s = Sentence();
  if (s.empty()) return s;
  s.remove_prefix(1);
  const std::size_t end = s.find_first_of(",*");
  return s.substr(0, end == std::string_view::npos ? s.size() : end);
}

Reader::Result Reader::lineEnd(std::uint8_t b, std::uint64_t offset) {
  const bool cr = len_ == kAfterSentence && b == '\r';
  if (cr || b == '\n') {
    len_ = cr ? kAfterCR : 0;
    end_ = offset + 1;
    return Result::kLineEnd;
  }
  len_ = 0;
  return Result::kNone;
}

Reader::Result Reader::step(std::uint8_t b, std::uint64_t offset) {
  if (len_ < 0) {
    const Result r = lineEnd(b, offset);
    // A "$" falls through, so a sentence can follow another with no line end between them.
    if (r != Result::kNone || b != '$') return r;
  }
  // A "$" always opens a new candidate: the one under way was cut short.
  if (b == '$') {
    buf_[0] = '$';
    len_ = 1;
    star_ = -1;
    sum_ = 0;
    start_ = offset;
    return Result::kNone;
  }
  if (b < 0x20 || b > 0x7E || len_ >= kMaxSentence) {
    len_ = 0;
    return Result::kNone;
  }
  buf_[len_++] = static_cast<char>(b);
  if (star_ < 0) {
    if (b == '*') {
      star_ = len_ - 1;
    } else {
      sum_ ^= b;
    }
    return Result::kNone;
  }
  if (len_ - star_ < 3) return Result::kNone;
  const int hi = text::HexDigitValue(static_cast<unsigned char>(buf_[star_ + 1]));
  const int lo = text::HexDigitValue(static_cast<unsigned char>(buf_[star_ + 2]));
  len_done_ = len_;
  len_ = 0;
  // Too short to hold an address, or no checksum digits: noise.
  if (hi < 0 || lo < 0 || star_ < 3) return Result::kNone;
  // len_ stays 0 here, so the line end after a failed sentence is not reported.
  if ((hi << 4 | lo) != sum_) return Result::kChecksumFailure;
  len_ = kAfterSentence;
  end_ = offset + 1;
  return Result::kSentence;
}

}  // namespace nmea
