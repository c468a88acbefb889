/*
 * Runs an event loop until an outside condition holds, and accepts TCP connections on one
 * listening address. Listen must succeed before Start, which begins a chain where each accept
 * handler hands its socket on and then arms the next accept. The handlers capture the acceptor
 * itself, so it must outlive any still queued on the loop.
 */
#include "internal/relay/acceptor.h"

namespace relay {

using asio::ip::tcp;

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) s[0] += 'a' - 'A';
  return s;
}

void RunUntil(asio::io_context& io, const std::function<bool()>& done) {
  auto work = asio::make_work_guard(io);
  asio::steady_timer poll(io);
  std::function<void()> check = [&] {
    if (done()) {
      io.stop();
      return;
    }
    poll.expires_after(std::chrono::milliseconds(50));
    poll.async_wait([&](const asio::error_code& ec) {
      if (!ec) check();
    });
  };
  // The first check comes before the loop runs: if the condition already holds, the loop is
  // stopped and run returns without handling anything.
  check();
  io.run();
}

errs::Error Acceptor::Listen(const std::string& host, int port, const std::string& shown) {
  asio::error_code ec;
  tcp::resolver resolver(acceptor_.get_executor());
  const std::string h = host.empty() ? "0.0.0.0" : host;
  auto res = resolver.resolve(h, std::to_string(port), tcp::resolver::passive, ec);
  if (ec || res.empty()) return errs::Error::New(shown + ": cannot resolve " + h + ": " + LowerFirst(ec.message()));
  // Only the first resolved address is tried, even when the name has several.
  const tcp::endpoint at = *res.begin();
  acceptor_.open(at.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(at, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return errs::Error::New(shown + ": cannot listen: " + LowerFirst(ec.message()));
  return {};
}

void Acceptor::Start(std::size_t sendBuffer, std::function<void(tcp::socket)> take) {
  sendBuffer_ = sendBuffer;
  take_ = std::move(take);
  accept();
}

void Acceptor::Close() {
  // Set first, because a handler already queued with success is not undone by closing or
  // cancelling; it sees the flag and quits.
  closed_ = true;
  asio::error_code ec;
  acceptor_.close(ec);
  pause_.cancel();
}

int Acceptor::Port() const {
  asio::error_code ec;
  // On failure the endpoint is a default one, so the port reads 0.
  return acceptor_.local_endpoint(ec).port();
}

void Acceptor::accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket s) {
    if (closed_) return;
    if (ec) {
      if (ec != asio::error::operation_aborted) {
        pause_.expires_after(std::chrono::milliseconds(100));
        pause_.async_wait([this](const asio::error_code& e) {
          if (!e && !closed_) accept();
        });
      }
      return;
    }
    asio::error_code e;
    s.set_option(tcp::no_delay(true), e);
    // Option errors are dropped: the socket is handed on regardless.
    s.set_option(asio::socket_base::send_buffer_size(static_cast<int>(sendBuffer_)), e);
    take_(std::move(s));
    accept();
  });
}

}  // namespace relay
