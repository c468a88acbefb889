// Throughput of orvtool's stream analyser, station decoding included, over
// the long real base-station capture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "internal/scan/analyzer.h"
#include "internal/scan/framesplit.h"
#include "internal/scan/sky.h"
#include "internal/testsupport/wire.h"

namespace {

// Read once on first use and shared by both benchmarks, which take an empty result to mean that
// the capture is missing.
const std::vector<std::uint8_t>& str24() {
  static const std::vector<std::uint8_t> data =
      testsupport::ReadBytes(ORVELLO_SOURCE_DIR "/testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3");
  return data;
}

// Fed in 64 KiB chunks, as orvtool scan reads a file.
void BM_ScanAnalyzer(benchmark::State& state) {
  const auto& data = str24();
  if (data.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  constexpr std::size_t chunk = 64 * 1024;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    scan::Analyzer a;
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      // The last chunk is cut to what is left: 150000 bytes would go in as 65536, 65536 and 18928.
      a.Feed(std::span(data).subspan(at, std::min(chunk, data.size() - at)));
    }
    // Assigned, not added: each pass has its own analyser, so this is already the count of one
    // pass and the counter below needs no division by the iterations.
    frames = a.Result().rtcmFrames;
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_ScanAnalyzer);

// The same with the sky worked out beside it, as orvtool scan does: the
// ephemerides decoded, each satellite's direction per epoch, the samples.
void BM_ScanAnalyzerWithSky(benchmark::State& state) {
  const auto& data = str24();
  if (data.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  constexpr std::size_t chunk = 64 * 1024;
  std::size_t tracks = 0;
  for (auto _ : state) {
    scan::SkyWatch sky(nullptr, 30000, std::nullopt);
    scan::Analyzer a(&sky);
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      a.Feed(std::span(data).subspan(at, std::min(chunk, data.size() - at)));
    }
    sky.Flush();
    tracks = sky.Tracks().size();
    benchmark::DoNotOptimize(tracks);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
  state.counters["satellites"] = static_cast<double>(tracks);
}
BENCHMARK(BM_ScanAnalyzerWithSky);

// baud's splitter over the same bytes, in its 4 KiB reads.
void BM_FrameSplitter(benchmark::State& state) {
  const auto& data = str24();
  if (data.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  constexpr std::size_t chunk = 4096;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    scan::FrameSplitter s;
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      // Chunks are cut without regard to frame boundaries, so a frame may start in one Feed and
      // end in the next; the splitter therefore has to live for the whole pass.
      s.Feed(std::span(data).subspan(at, std::min(chunk, data.size() - at)));
    }
    frames = s.Frames();
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_FrameSplitter);

}  // namespace
