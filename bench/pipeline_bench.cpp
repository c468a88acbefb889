// The receive path of a configuration run end to end: a port that delivers a
// real capture as fast as it is asked, the reader task, the byte queue and the
// run loop with both parsers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "cmd/orvello/run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class NullBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Serves `data` in reads of up to the caller's buffer size, then the
// acknowledgement that ends the run. The reader task may still be inside a
// read when the run returns, so the port shares the data rather than
// borrowing it.
class CapturePort final : public serialx::Port {
 public:
  explicit CapturePort(std::shared_ptr<const Bytes> data) : data_(std::move(data)) {}
  errs::Error Read(std::span<std::uint8_t> buf, std::size_t& n) override {
    if (closed_.load()) return serialx::MakeError(serialx::Kind::Closed);
    n = std::min(buf.size(), data_->size() - pos_);
    std::copy_n(data_->begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return {};
  }
  errs::Error Write(std::span<const std::uint8_t> buf, std::size_t& n) override {
    n = buf.size();
    return {};
  }
  errs::Error SetReadTimeout(std::chrono::nanoseconds) override { return {}; }
  errs::Error DiscardInput() override { return {}; }
  errs::Error SetDTR(bool) override { return {}; }
  errs::Error SetRTS(bool) override { return {}; }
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
  std::string path = std::string(ORVELLO_SOURCE_DIR) + "/../shared/data/rtcm/" + file;
  Bytes data = readFile(path);
  if (data.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  // A stray sync pair in the capture may claim up to 64 KiB as payload:
  // pad past that so the closing acknowledgement is always recognised.
  data.insert(data.end(), 70000, 0);
  const Bytes ack = {0xF1, 0xD9, 0x05, 0x01, 0x00, 0x00, 0x06, 0x17};
  data.insert(data.end(), ack.begin(), ack.end());

  auto cmdPath = std::filesystem::temp_directory_path() / "orvello_bench.cmd";
  std::ofstream(cmdPath) << "F1 D9 06 01 00 00 07 1C\n";
  NullBuf nb;
  std::ostream null(&nb);
  orvello::config cfg;
  cfg.device = "capture";
  cfg.commandFile = cmdPath.string();
  orvello::runEnv env;
  env.captureSignals = false;
  env.out = &null;
  auto shared = std::make_shared<const Bytes>(std::move(data));
  for (auto _ : state) {
    env.openPort = [&](const serialx::Options&) {
      return std::pair<std::unique_ptr<serialx::Port>, errs::Error>(std::make_unique<CapturePort>(shared),
                                                                     errs::Error());
    };
    orvello::runOutcome o = orvello::runConfigurationWith(cfg, env);
    if (o.status != 0) state.SkipWithError(o.fatal.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(shared->size()));
  std::filesystem::remove(cmdPath);
}

BENCHMARK_CAPTURE(BM_ReceivePipeline, str24, "gnssconv_dropped-packets-STR24.rtcm3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReceivePipeline, switch_legacy, "gnssconv_switch-legacy-msm-legacy-msm.rtcm")
    ->Unit(benchmark::kMillisecond);

}  // namespace
