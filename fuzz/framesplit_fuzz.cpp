// baud's frame splitter and the analyser of scan and monitor find the same
// frames in any bytes, however the bytes are cut into chunks, and agree with
// a byte-by-byte reference on which bytes lie outside every frame (a frame
// covering a sentence's line end too). The first byte picks the chunk sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/scan/analyzer.h"
#include "internal/scan/framesplit.h"
#include "internal/testsupport/check.h"

namespace {

using testsupport::Check;

struct seenFrame {
  scan::FrameKind kind;
  std::uint64_t offset;
  std::size_t size;
  int type;
  std::string text;
  bool operator==(const seenFrame&) const = default;
};

struct splitterSink final : scan::FrameSink {
  std::vector<seenFrame> frames;
  void OnFrame(const scan::Frame& f) override {
    frames.push_back({f.kind, f.offset, f.size, f.type, std::string(f.text)});
  }
};

struct analyzerSink final : scan::Listener {
  std::vector<seenFrame> frames;
  void OnALSPacket(const als::Packet& p) override {
    frames.push_back({scan::FrameKind::kALS, p.offset, p.payload.size() + 8, p.group << 8 | p.sub, {}});
  }
  void OnRTCMFrame(int number, std::span<const std::uint8_t> frame, std::uint64_t offset) override {
    frames.push_back({scan::FrameKind::kRTCM, offset, frame.size(), number, {}});
  }
  void OnNMEASentence(std::string_view sentence, std::uint64_t offset) override {
    frames.push_back({scan::FrameKind::kNMEA, offset, sentence.size(), -1, std::string(sentence)});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 17 + 1;
  const std::span<const std::uint8_t> in(data + 1, size - 1);

  splitterSink fromSplitter;
  scan::FrameSplitter splitter;
  analyzerSink fromAnalyzer;
  scan::Analyzer analyzer(&fromAnalyzer);
  for (std::size_t at = 0, n = step; at < in.size(); at += n, n = n % 17 + 1) {
    const auto chunk = in.subspan(at, std::min(n, in.size() - at));
    splitter.Feed(chunk, &fromSplitter);
    analyzer.Feed(chunk);
  }
  Check(fromSplitter.frames == fromAnalyzer.frames);
  Check(splitter.Frames() == fromSplitter.frames.size() && splitter.Bytes() == in.size());

  // The reference: each frame's bytes, and after a sentence the CR LF, LF or
  // CR that directly follows it.
  std::vector<bool> covered(in.size());
  std::uint64_t first = in.size(), last = 0;
  for (const seenFrame& f : fromSplitter.frames) {
    std::uint64_t end = f.offset + f.size;
    if (f.kind == scan::FrameKind::kNMEA) {
      if (end < in.size() && in[end] == '\r') ++end;
      if (end < in.size() && in[end] == '\n') ++end;
    }
    std::fill(covered.begin() + static_cast<std::ptrdiff_t>(f.offset),
              covered.begin() + static_cast<std::ptrdiff_t>(end), true);
    first = std::min<std::uint64_t>(first, f.offset);
    last = std::max(last, end);
  }
  const auto outside = static_cast<std::uint64_t>(std::count(covered.begin(), covered.end(), false));
  Check(splitter.Outside() == outside);
  Check(analyzer.Result().OutsideBytes() == outside);
  if (!fromSplitter.frames.empty()) {
    const auto between = static_cast<std::uint64_t>(std::count(covered.begin() + static_cast<std::ptrdiff_t>(first),
                                                               covered.begin() + static_cast<std::ptrdiff_t>(last),
                                                               false));
    Check(splitter.OutsideBetweenFrames() == between);
  }
  return 0;
}
