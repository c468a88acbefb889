// A caster that goes away and comes back: the relay that uploads to it
// (ntrips://) and the relay that reads from it (ntrip://) reconnect by
// themselves, their attempts spaced as Backoff promises (counted, on
// spacing shortened for the test, from the times the relay itself took),
// and the rover's stream has nothing twice.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/relay/caster.h"
#include "internal/relay/relay.h"
#include "internal/testsupport/sock_posix.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace relay {
namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

// A frame of a private message type that carries its sequence number.
Bytes numbered(std::uint32_t n) {
  return testsupport::RTCMFrame({0xFF, 0xE0, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

// The sequence numbers of the frames in `s`; false when something else is there.
bool numbers(const std::string& s, std::vector<std::uint32_t>& out) {
  for (std::size_t at = 0; at < s.size();) {
    if (s.size() - at < 12 || static_cast<std::uint8_t>(s[at]) != 0xD3 || s[at + 2] != 6) return false;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = n << 8 | static_cast<std::uint8_t>(s[at + 5 + i]);
    out.push_back(n);
    at += 12;
  }
  return true;
}

// A relay in a thread; the times of its connection attempts, as it took them.
class relaying {
 public:
  explicit relaying(Config cfg) {
    cfg.spacing = {.first = 50ms, .cap = 800ms, .floor = 200ms, .held = 60s};
    // The relay reads its clock for an attempt just before it says
    // "connecting": that reading is the attempt's time.
    cfg.now = [this] { return last_ = Clock::now(); };
    cfg.event = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      if (line.ends_with(": connecting")) attempts_.push_back(last_);
      if (line.ends_with(": connected")) ++connected_;
    };
    auto [r, err] = Relay::New(std::move(cfg));
    EXPECT_FALSE(err) << err.Message();
    relay_ = std::move(r);
    thread_ = std::thread([this] { relay_->Run([this] { return stop_.load(); }); });
  }
  ~relaying() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Relay& R() { return *relay_; }
  int Connected() {
    std::lock_guard<std::mutex> lock(mu_);
    return connected_;
  }
  std::vector<Clock::time_point> Attempts() {
    std::lock_guard<std::mutex> lock(mu_);
    return attempts_;
  }
  bool WaitConnected(int n, std::chrono::milliseconds limit = 10s) {
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
      if (Connected() >= n) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<Relay> relay_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  Clock::time_point last_;
  std::mutex mu_;
  std::vector<Clock::time_point> attempts_;
  int connected_ = 0;
};

class casterThread {
 public:
  explicit casterThread(int port) {
    CasterConfig cfg;
    cfg.host = "127.0.0.1";
    cfg.port = port;
    auto [c, err] = Caster::Listen(std::move(cfg));
    EXPECT_FALSE(err) << err.Message();
    caster_ = std::move(c);
    thread_ = std::thread([this] { caster_->Run([this] { return stop_.load(); }); });
  }
  ~casterThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::unique_ptr<Caster> caster_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

TEST(Restart, RelaysReconnectSpacedAsPromisedAndNothingComesTwice) {
  const int port = testsupport::FreePort();
  testsupport::TempDir dir("restart");
  const std::string got = (dir.Path() / "rover.bin").string();
  const std::string at = "127.0.0.1:" + std::to_string(port) + "/BASE";
  auto caster = std::make_unique<casterThread>(port);

  Config up;
  up.from = ParseEndpoint("/dev/base", true).first;
  up.to.push_back(ParseEndpoint("ntrips://" + at, false).first);
  relaying base(std::move(up));
  ASSERT_TRUE(base.WaitConnected(1));
  Config down;
  down.from = ParseEndpoint("ntrip://" + at, true).first;
  down.to.push_back(ParseEndpoint("file:" + got, false).first);
  relaying rover(std::move(down));

  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    for (std::uint32_t n = 0; feeding; ++n) {
      base.R().Feed(numbered(n));
      std::this_thread::sleep_for(5ms);
    }
  });
  ASSERT_TRUE(rover.WaitConnected(1));
  std::this_thread::sleep_for(300ms);

  // Down for a while: both retry, spaced.
  caster.reset();
  const Clock::time_point downAt = Clock::now();
  std::this_thread::sleep_for(1500ms);
  caster = std::make_unique<casterThread>(port);
  const Clock::time_point backAt = Clock::now();
  EXPECT_TRUE(base.WaitConnected(2));
  // The rover may come before the upload and be told the mountpoint is not
  // there; it waits the cap then.
  EXPECT_TRUE(rover.WaitConnected(2));
  std::this_thread::sleep_for(300ms);
  feeding = false;
  feeder.join();
  rover.Stop();
  base.Stop();
  caster.reset();

  for (relaying* r : {&base, &rover}) {
    SCOPED_TRACE(r == &base ? "the upload" : "the rover");
    const std::vector<Clock::time_point> a = r->Attempts();
    int during = 0;
    for (std::size_t i = 1; i < a.size(); ++i) {
      EXPECT_GE(a[i] - a[i - 1], 200ms) << "attempt " << i << " came within the floor of the one before";
      if (a[i] >= downAt && a[i] <= backAt) ++during;
    }
    EXPECT_GE(during, 2) << "it tried again while the caster was down";
    // 1.5 s down and at least 200 ms between attempts: at most 8 in it.
    EXPECT_LE(during, 8);
  }

  std::vector<std::uint32_t> n;
  const std::string bytes = testsupport::ReadText(got);
  ASSERT_TRUE(numbers(bytes, n)) << "whole frames only: " << bytes.size() << " bytes";
  ASSERT_GT(n.size(), 20u);
  for (std::size_t i = 1; i < n.size(); ++i) ASSERT_LT(n[i - 1], n[i]) << "frame " << n[i] << " came twice or late";
  EXPECT_GT(n.back() - n.front() + 1, n.size()) << "the frames sent while it was down are missed, not held back";
}

}  // namespace
}  // namespace relay
