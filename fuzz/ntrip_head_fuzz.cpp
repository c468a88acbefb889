// A peer's head, however it is cut, reads the same: the reader takes the
// same bytes and lines fed whole as fed in pieces, never holds more than
// its bounds, and the parsers refuse or accept without ever showing the
// peer's control bytes. The first byte picks the piece size and whether a
// request or a reply is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "internal/ntrip/head.h"
#include "internal/testsupport/check.h"

namespace {

using testsupport::Check;

void checkShown(const errs::Error& err) {
  for (const char ch : err.Message()) Check(ch >= 0x20 && ch < 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto kind = (data[0] & 1) ? ntrip::HeadReader::Kind::kRequest : ntrip::HeadReader::Kind::kResponse;
  const std::size_t step = 1 + (data[0] >> 1);
  const std::span<const std::uint8_t> in(data + 1, size - 1);

  ntrip::HeadReader whole(kind);
  const std::size_t usedWhole = whole.Feed(in);
  ntrip::HeadReader pieces(kind);
  std::size_t used = 0;
  for (std::size_t at = 0; at < in.size(); at += step) {
    const std::size_t n = pieces.Feed(in.subspan(at, std::min(step, in.size() - at)));
    used += n;
    if (pieces.Done() || pieces.Err()) break;
  }
  Check(used == usedWhole);
  Check(whole.Done() == pieces.Done());
  Check(static_cast<bool>(whole.Err()) == static_cast<bool>(pieces.Err()));
  Check(whole.Lines() == pieces.Lines());
  Check(!(whole.Done() && whole.Err()));
  Check(whole.Lines().size() <= ntrip::kMaxHeaders + 1);
  for (const std::string& line : whole.Lines()) Check(line.size() <= ntrip::kMaxLine);
  if (!whole.Done()) return 0;
  if (kind == ntrip::HeadReader::Kind::kResponse) {
    auto [r, err] = ntrip::ParseResponse(whole.Lines());
    checkShown(err);
    if (!err) Check(r.status >= 0 && r.status <= 999 && (r.revision == 1 || r.revision == 2));
  } else {
    auto [r, err] = ntrip::ParseRequest(whole.Lines());
    checkShown(err);
    if (!err && r.method != ntrip::Method::kSource) Check(r.secret.empty());
  }
  return 0;
}
