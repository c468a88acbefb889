// The chunk decoder gives the same data and the same verdict however its
// input is cut, never more data than it was given; and when the first byte
// is odd the rest, cut into chunks by our own encoder, decodes back to
// exactly itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/ntrip/chunked.h"
#include "internal/testsupport/check.h"

namespace {

using testsupport::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t step = 1 + (data[0] >> 1);
  const std::span<const std::uint8_t> in(data + 1, size - 1);

  ntrip::ChunkDecoder whole;
  std::vector<std::uint8_t> outWhole;
  const errs::Error errWhole = whole.Feed(in, outWhole);
  ntrip::ChunkDecoder pieces;
  std::vector<std::uint8_t> out;
  errs::Error err;
  for (std::size_t at = 0; at < in.size() && !err; at += step) {
    err = pieces.Feed(in.subspan(at, std::min(step, in.size() - at)), out);
  }
  Check(static_cast<bool>(err) == static_cast<bool>(errWhole));
  Check(out == outWhole);
  Check(whole.Ended() == pieces.Ended());
  Check(out.size() <= in.size());

  if ((data[0] & 1) == 0) return 0;
  std::string stream;
  for (std::size_t at = 0; at < in.size(); at += step)
    stream += ntrip::Chunk(in.subspan(at, std::min(step, in.size() - at)));
  stream += ntrip::Chunk({});
  ntrip::ChunkDecoder back;
  std::vector<std::uint8_t> decoded;
  Check(!back.Feed({reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()}, decoded));
  Check(back.Ended());
  Check(std::vector<std::uint8_t>(in.begin(), in.end()) == decoded);
  return 0;
}
