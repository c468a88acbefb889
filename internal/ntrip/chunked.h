// HTTP/1.1 chunked transfer, as revision 2 carries a stream. A relay that
// passes the chunk framing on breaks every frame's CRC, so the body is
// decoded here, and a size line that is not plain hex (a sign, a space, more
// than kMaxChunk) ends the stream instead of being guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/errs/errs.h"

namespace ntrip {

// The largest chunk taken; casters send a chunk per frame or per epoch.
inline constexpr std::uint64_t kMaxChunk = 1 << 20;

class ChunkDecoder {
 public:
  // Appends the data of `in` to `out`. After an error, or after the last
  // chunk and its trailer, it takes nothing more.
  errs::Error Feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
  // The zero-size chunk and the trailer have arrived.
  bool Ended() const { return state_ == State::kEnd; }

 private:
  enum class State { kSize, kExtension, kSizeLF, kData, kDataCR, kDataLF, kTrailer, kEnd, kFailed };
  errs::Error fail(const std::string& why);

  State state_ = State::kSize;
  std::uint64_t size_ = 0;
  int digits_ = 0;
  std::size_t lineLength_ = 0;
  errs::Error err_;
};

// One chunk of a stream: its size in hex, CRLF, the data, CRLF. Empty data
// gives the last chunk ("0\r\n\r\n").
std::string Chunk(std::span<const std::uint8_t> data);

}  // namespace ntrip
