#include "cmd/orvello/dump.h"

#include <atomic>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/testsupport/ports.h"

namespace orvello {
namespace {

// Reports end-of-stream on every read until `limit` reads, then fails.
class EndlessEndPort final : public testsupport::PortStub {
 public:
  explicit EndlessEndPort(std::atomic<int>& reads) : reads_(reads) {}
  errs::Error Read(std::span<std::uint8_t>, std::size_t& n) override {
    n = 0;
    if (++reads_ >= 10) return errs::Error::New("gone");
    return errs::EndOfStream();
  }

 private:
  std::atomic<int>& reads_;
};

TEST(Dump, EndOfStreamIsReadAgainWithoutSpinning) {
  std::atomic<int> reads{0};
  std::ostringstream out;
  runEnv env;
  env.captureSignals = false;
  env.out = &out;
  env.openPort = [&](const serialx::Options&) {
    return std::pair<std::unique_ptr<serialx::Port>, errs::Error>(std::make_unique<EndlessEndPort>(reads),
                                                                  errs::Error());
  };
  config cfg;
  cfg.device = "dev";
  cfg.test = true;
  auto start = std::chrono::steady_clock::now();
  runOutcome o = runSerialDumpWith(cfg, env);
  EXPECT_EQ(o.fatal, "serial dump read error: gone");
  // Nine end-of-stream answers are each followed by a pause: a tight loop
  // would be done in microseconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(out.str(), "running in --test mode; dumping serial data from dev @ 230400 baud\n");
}

}  // namespace
}  // namespace orvello
