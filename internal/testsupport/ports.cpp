/*
 * Supplies in-memory serial ports: one that does nothing, one whose reads drain a queue filled by
 * the test, and a wrapper that forwards to a shared port. In the fake port the queue, the write
 * log and the closed flag share one mutex. The public callback and failure fields are outside it
 * and need setting before another thread uses the port.
 */
#include "internal/testsupport/ports.h"

#include <thread>

namespace testsupport {

errs::Error PortStub::Read(std::span<std::uint8_t>, std::size_t& n) {
  n = 0;
  return {};
}

errs::Error PortStub::Write(std::span<const std::uint8_t> buf, std::size_t& n) {
  n = buf.size();
  return {};
}

void FakePort::Inject(const Bytes& b) {
  std::lock_guard<std::mutex> lk(mu_);
  rx_.insert(rx_.end(), b.begin(), b.end());
  cv_.notify_all();
}

void FakePort::InjectLater(const Bytes& b, std::chrono::milliseconds d) {
  // The bytes are copied into the detached thread but the port is only pointed to, so the port
  // must outlive the delay.
  std::thread([this, b, d] {
    std::this_thread::sleep_for(d);
    Inject(b);
  }).detach();
}

std::vector<Bytes> FakePort::Writes() {
  std::lock_guard<std::mutex> lk(mu_);
  return writes_;
}

bool FakePort::Closed() {
  std::lock_guard<std::mutex> lk(mu_);
  return closed_;
}

errs::Error FakePort::DiscardInput() {
  std::lock_guard<std::mutex> lk(mu_);
  rx_.clear();
  return {};
}

errs::Error FakePort::Read(std::span<std::uint8_t> buf, std::size_t& n) {
  std::unique_lock<std::mutex> lk(mu_);
  n = 0;
  cv_.wait_for(lk, std::chrono::milliseconds(20), [&] { return !rx_.empty() || closed_ || readFailure; });
  // A close comes before queued bytes: what was still waiting is no longer handed out.
  if (closed_) return serialx::MakeError(serialx::Kind::kClosed);
  while (n < buf.size() && !rx_.empty()) {
    buf[n++] = rx_.front();
    rx_.pop_front();
  }
  if (n == 0 && readFailure) return readFailure;
  return {};
}

errs::Error FakePort::Write(std::span<const std::uint8_t> buf, std::size_t& n) {
  n = buf.size();
  if (writeFailure) return writeFailure;
  Bytes b(buf.begin(), buf.end());
  {
    std::lock_guard<std::mutex> lk(mu_);
    writes_.push_back(b);
  }
  // Called after mu_ is released, because a handler that answers with Inject takes that mutex
  // itself and would deadlock.
  if (onWrite) onWrite(*this, b);
  return {};
}

errs::Error FakePort::Close() {
  std::lock_guard<std::mutex> lk(mu_);
  closed_ = true;
  cv_.notify_all();
  return {};
}

namespace {

// Shares ownership of the port, so destroying the wrapper drops one reference and the port lives
// on while the test holds its own.
class borrowed final : public serialx::Port {
 public:
  explicit borrowed(std::shared_ptr<serialx::Port> p) : p_(std::move(p)) {}
  errs::Error Read(std::span<std::uint8_t> b, std::size_t& n) override { return p_->Read(b, n); }
  errs::Error Write(std::span<const std::uint8_t> b, std::size_t& n) override { return p_->Write(b, n); }
  errs::Error SetReadTimeout(std::chrono::nanoseconds t) override { return p_->SetReadTimeout(t); }
  errs::Error DiscardInput() override { return p_->DiscardInput(); }
  errs::Error SetDTR(bool v) override { return p_->SetDTR(v); }
  errs::Error SetRTS(bool v) override { return p_->SetRTS(v); }
  errs::Error Close() override { return p_->Close(); }

 private:
  std::shared_ptr<serialx::Port> p_;
};

}  // namespace

std::unique_ptr<serialx::Port> Borrow(std::shared_ptr<serialx::Port> port) {
  return std::make_unique<borrowed>(std::move(port));
}

}  // namespace testsupport
