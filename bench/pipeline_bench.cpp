// The receive path of a configuration run end to end: a port that delivers a
// real capture as fast as it is asked, the reader task, the byte queue and the
// run loop with both parsers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmd/orvello/run.h"
#include "internal/testsupport/nullstream.h"
#include "internal/testsupport/ports.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace {

using testsupport::Bytes;

// Serves `data` in reads of up to the caller's buffer size, then the
// acknowledgement that ends the run. The reader task may still be inside a
// read when the run returns, so the port shares the data rather than
// borrowing it.
class capturePort final : public testsupport::PortStub {
 public:
  explicit capturePort(std::shared_ptr<const Bytes> data) : data_(std::move(data)) {}
  errs::Error Read(std::span<std::uint8_t> buf, std::size_t& n) override {
    if (closed_.load()) return serialx::MakeError(serialx::Kind::kClosed);
    n = std::min(buf.size(), data_->size() - pos_);
    std::copy_n(data_->begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return {};
  }
  errs::Error Close() override {
    closed_.store(true);
    return {};
  }

 private:
  const std::shared_ptr<const Bytes> data_;
  std::size_t pos_ = 0;
  std::atomic<bool> closed_{false};
};

void BM_ReceivePipeline(benchmark::State& state, const char* file) {
  std::string path = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/" + file;
  Bytes data = testsupport::ReadBytes(path);
  if (data.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  // A stray sync pair in the capture may claim up to 64 KiB as payload:
  // pad past that so the closing acknowledgement is always recognised.
  data.insert(data.end(), 70000, 0);
  const Bytes ack = testsupport::ALSPacket(0x05, 0x01);
  data.insert(data.end(), ack.begin(), ack.end());

  testsupport::TempDir dir("orvello-bench");
  testsupport::NullStream null;
  orvello::config cfg;
  cfg.device = "capture";
  cfg.commandFile = dir.Write("one.cmd", "F1 D9 06 01 00 00 07 1C\n");
  orvello::runEnv env;
  env.captureSignals = false;
  env.out = &null;
  auto shared = std::make_shared<const Bytes>(std::move(data));
  for (auto _ : state) {
    env.openPort = [&](const serialx::Options&) {
      return std::pair<std::unique_ptr<serialx::Port>, errs::Error>(std::make_unique<capturePort>(shared),
                                                                    errs::Error());
    };
    orvello::runOutcome o = orvello::runConfigurationWith(cfg, env);
    if (o.status != 0) state.SkipWithError(o.fatal.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(shared->size()));
}

BENCHMARK_CAPTURE(BM_ReceivePipeline, str24, "gnssconv_dropped-packets-STR24.rtcm3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReceivePipeline, switch_legacy, "gnssconv_switch-legacy-msm-legacy-msm.rtcm")
    ->Unit(benchmark::kMillisecond);

}  // namespace
