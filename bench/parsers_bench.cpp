// Throughput of both receiver parsers over a long real base-station capture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "internal/als/parser.h"
#include "internal/rtcm/crc24q.h"
#include "internal/rtcm/parser.h"
#include "internal/testsupport/wire.h"

namespace {

// Loaded on the first call and kept until the process ends, so both feed benchmarks parse the same
// bytes and the file read stays outside their timed loops.
const std::vector<std::uint8_t>& capture() {
  static const std::vector<std::uint8_t> data =
      testsupport::ReadBytes(ORVELLO_SOURCE_DIR "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3");
  return data;
}

void BM_RTCMFeed(benchmark::State& state) {
  const auto& data = capture();
  if (data.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  std::int64_t frames = 0;
  for (auto _ : state) {
    // A new parser per pass keeps a frame cut off at the end of the capture from carrying over
    // into the next pass.
    rtcm::Parser p;
    for (std::uint8_t b : data) {
      rtcm::FeedResult r = p.Feed(b);
      frames += r.complete;
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
  // frames adds up over every pass, hence the division: 3 passes that find 200 frames each leave
  // 600 and report 200.
  state.counters["frames/pass"] = benchmark::Counter(static_cast<double>(frames) /
                                                     static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RTCMFeed);

void BM_ALSFeed(benchmark::State& state) {
  const auto& data = capture();
  if (data.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  std::int64_t packets = 0;
  auto count = [&packets](std::uint8_t, std::uint8_t) { ++packets; };
  als::HandlerFunc<decltype(count)> handler(count);
  for (auto _ : state) {
    als::Parser p(&handler);
    for (std::uint8_t b : data) p.Feed(b);
    benchmark::DoNotOptimize(packets);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_ALSFeed);

// The CRC alone, to tell its share of the frame parser's cost.
void BM_CRC24Q(benchmark::State& state) {
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (auto _ : state) {
    // Letting the pointer escape makes the compiler assume the buffer may have changed, so it
    // cannot compute the CRC once and reuse it.
    benchmark::DoNotOptimize(frame.data());
    benchmark::DoNotOptimize(rtcm::crc24q(frame));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 1029 bytes is the longest RTCM 3 frame: header, the largest payload a 10-bit length allows, and
// CRC.
BENCHMARK(BM_CRC24Q)->Arg(3 + 1023 + 3)->Arg(64);

}  // namespace
