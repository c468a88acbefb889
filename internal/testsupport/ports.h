// Test support: serial ports in memory, for the code that takes a port from an
// opener and owns it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/serialx/serialx.h"
#include "internal/testsupport/wire.h"

namespace testsupport {

// Accepts every write and setting and reads nothing; a test derives from it
// and overrides the one behaviour it scripts.
class PortStub : public serialx::Port {
 public:
  errs::Error Read(std::span<std::uint8_t> buf, std::size_t& n) override;
  errs::Error Write(std::span<const std::uint8_t> buf, std::size_t& n) override;
  errs::Error SetReadTimeout(std::chrono::nanoseconds) override { return {}; }
  errs::Error DiscardInput() override { return {}; }
  errs::Error SetDTR(bool) override { return {}; }
  errs::Error SetRTS(bool) override { return {}; }
  errs::Error Close() override { return {}; }
};

// A receiver in memory: what the test queues is read back in chunks, and each
// write may trigger an answer. Reads wait at most 20 ms, like a port with a
// short read time-out.
class FakePort final : public serialx::Port {
 public:
  std::function<void(FakePort&, const Bytes&)> onWrite;
  errs::Error readFailure;   // returned once the queued bytes are drained
  errs::Error writeFailure;  // returned by every write

  void Inject(const Bytes& b);
  // Queues b after d, from another thread.
  void InjectLater(const Bytes& b, std::chrono::milliseconds d);
  std::vector<Bytes> Writes();
  bool Closed();

  errs::Error Read(std::span<std::uint8_t> buf, std::size_t& n) override;
  errs::Error Write(std::span<const std::uint8_t> buf, std::size_t& n) override;
  errs::Error SetReadTimeout(std::chrono::nanoseconds) override { return {}; }
  // Drops what was queued but not yet read, as a real port drops what waited in it.
  errs::Error DiscardInput() override;
  errs::Error SetDTR(bool) override { return {}; }
  errs::Error SetRTS(bool) override { return {}; }
  errs::Error Close() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::uint8_t> rx_;
  std::vector<Bytes> writes_;
  bool closed_ = false;
};

// A port that passes every call on to `port`: the code under test owns and
// closes it while the test keeps the port to look at afterwards.
std::unique_ptr<serialx::Port> Borrow(std::shared_ptr<serialx::Port> port);

}  // namespace testsupport
