// The byte queue between the reader task and the run loop, alone: one read's
// worth of bytes in, one loop batch out, on one thread so that only the
// queue's own per-byte work is timed (no waiting, no contention).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "internal/chans/chans.h"
#include "internal/stop/stop.h"

namespace {

void BM_ByteQueueBatch(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  auto hub = std::make_shared<chans::Hub>();
  chans::Queue<std::uint8_t> q(hub, 4096);
  stop::Source src;
  const stop::Token tok = src.GetToken();
  std::array<std::uint8_t, 2048> in{};
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 31 + 5);
  std::array<std::uint8_t, 4096> out{};
  const std::span<const std::uint8_t> read(in.data(), chunk);
  for (auto _ : state) {
    q.SendSome(read, tok);
    std::size_t n = 0;
    q.TryRecvSome(out, n);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunk));
}
// A full read buffer, and a small read as a slow line delivers it.
BENCHMARK(BM_ByteQueueBatch)->Arg(2048)->Arg(16);

}  // namespace
