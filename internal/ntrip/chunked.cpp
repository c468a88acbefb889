/*
 * Decodes HTTP chunked framing one state at a time, and writes it. The decoder walks from the size
 * line to the data, the line end after the data and back to the next size line; a zero size leads
 * to the trailer and the end instead. All progress sits in members, so input may be cut between
 * calls at any byte. A failure is final: the stored error is returned by later calls.
 */
#include "internal/ntrip/chunked.h"

#include <algorithm>

#include "internal/ntrip/head.h"
#include "internal/text/format.h"

namespace ntrip {

namespace {

// Returns -1 for anything that is not a hex digit, which lets the size state tell digits from what
// ends them.
int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

errs::Error ChunkDecoder::fail(const std::string& why) {
  state_ = State::kFailed;
  err_ = errs::Error::New("chunked transfer: " + why, Fault::kBadChunk);
  return err_;
}

// Data decoded before a failure stays in `out`, so the caller must look at the error as well as
// the output.
errs::Error ChunkDecoder::Feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  std::size_t i = 0;
  while (i < in.size()) {
    const std::uint8_t c = in[i];
    switch (state_) {
      case State::kSize: {
        const int v = hexValue(c);
        if (v >= 0) {
          size_ = size_ * 16 + static_cast<std::uint64_t>(v);
          // Checked after each digit, so size_ cannot overflow. Leading zeros count as digits:
          // 00000003 is taken, a ninth digit is not. 100000 equals kMaxChunk and passes; 100001
          // does not.
          if (++digits_ > 8 || size_ > kMaxChunk) {
            return fail("a chunk larger than " + std::to_string(kMaxChunk) + " bytes");
          }
        } else if (digits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
          state_ = State::kExtension;  // an extension, or padding before the line end
          lineLength_ = 0;
        } else if (digits_ > 0 && c == '\r') {
          state_ = State::kSizeLF;
        } else if (digits_ > 0 && c == '\n') {
          state_ = size_ == 0 ? State::kTrailer : State::kData;
          lineLength_ = 0;
        } else {
          return fail("a chunk size that is not hexadecimal");
        }
        ++i;
        break;
      }
      case State::kExtension:
        // The extension's text is skipped unread and only its length is bounded; a CR before the
        // LF counts towards it.
        if (c == '\n') {
          state_ = size_ == 0 ? State::kTrailer : State::kData;
          lineLength_ = 0;
        } else if (++lineLength_ > kMaxLine) {
          return fail("a chunk size line longer than " + std::to_string(kMaxLine) + " bytes");
        }
        ++i;
        break;
      case State::kSizeLF:
        if (c != '\n') return fail("a chunk size line without its line end");
        state_ = size_ == 0 ? State::kTrailer : State::kData;
        lineLength_ = 0;
        ++i;
        break;
      case State::kData: {
        // Takes what this call holds of the chunk; size_ keeps the remainder for the next call.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size_, in.size() - i));
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                   in.begin() + static_cast<std::ptrdiff_t>(i + n));
        i += n;
        size_ -= n;
        if (size_ == 0) state_ = State::kDataCR;
        break;
      }
      case State::kDataCR:
        if (c == '\r') {
          state_ = State::kDataLF;
        } else if (c == '\n') {
          state_ = State::kSize;
          // Only the digit count needs resetting: size_ has been counted down to 0 by the data
          // state.
          digits_ = 0;
        } else {
          return fail("a chunk longer than its size");
        }
        ++i;
        break;
      case State::kDataLF:
        if (c != '\n') return fail("a chunk longer than its size");
        state_ = State::kSize;
        digits_ = 0;
        ++i;
        break;
      case State::kTrailer:
        if (c == '\n') {
          // A CR is not counted in lineLength_, so both CRLF and a lone LF make the blank line
          // that ends the trailer.
          if (lineLength_ == 0) state_ = State::kEnd;
          lineLength_ = 0;
        } else if (c != '\r' && ++lineLength_ > kMaxLine) {
          return fail("a trailer line longer than " + std::to_string(kMaxLine) + " bytes");
        }
        ++i;
        break;
      case State::kEnd:
      case State::kFailed:
        // After a proper end err_ is empty, so surplus bytes are dropped without an error.
        return err_;
    }
  }
  return err_;
}

std::string Chunk(std::span<const std::uint8_t> data) {
  if (data.empty()) return "0\r\n\r\n";
  std::string out = text::Sprintf("%llx\r\n", static_cast<unsigned long long>(data.size()));
  out.append(data.begin(), data.end());
  out += "\r\n";
  return out;
}

}  // namespace ntrip
