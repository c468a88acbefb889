/*
 * Gives network tests both ends of a TCP connection on 127.0.0.1. FreePort and Stub bind port 0
 * and read back the port the system chose. Sock::Connect makes the client end and Stub's thread
 * the accepting one; both go through readTimeout, which lets ReadUntil look at its deadline
 * between reads.
 */
#include "internal/testsupport/sock_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void readTimeout(int fd) {
  // 200000 µs is 200 ms: a recv with nothing to read then fails with EAGAIN instead of blocking
  // for good.
  timeval tv{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

Sock::~Sock() {
  if (fd_ >= 0) ::close(fd_);
}

Sock Sock::Connect(int port, int rcvbuf) {
  Sock s(::socket(AF_INET, SOCK_STREAM, 0));
  // Set before connect because TCP agrees its window scale during the handshake.
  if (rcvbuf > 0) ::setsockopt(s.fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  readTimeout(s.fd_);
  const sockaddr_in a = loopback(port);
  // A server still starting refuses at first; 50 tries 20 ms apart give it about a second.
  for (int i = 0; i < 50; ++i) {
    if (::connect(s.fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Sock();
}

void Sock::Send(const std::string& s) const {
  std::size_t at = 0;
  while (at < s.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test binary.
    const ssize_t n = ::send(fd_, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

std::string Sock::ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit,
                            bool* closed) const {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  // `done` sees the empty string first, so a condition that already holds reads nothing. A recv
  // begun just before the deadline can overrun it by its own 200 ms.
  while (!done(got) && std::chrono::steady_clock::now() < end) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) {
      if (closed) *closed = true;
      break;
    }
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      if (closed) *closed = true;  // reset: the peer closed on what we still sent
      break;
    }
  }
  return got;
}

Stub::Stub(std::function<void(const Sock&)> serve, int connections) : port_(0) {
  lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &n);
  port_ = ntohs(a.sin_port);
  ::listen(lfd_, 4);
  // The socket listens before the thread starts, so clients can connect as soon as the constructor
  // returns. The lambda keeps `this`, which stays valid because a Stub can be neither copied nor
  // moved.
  thread_ = std::thread([this, connections, serve = std::move(serve)] {
    for (int i = 0; i < connections; ++i) {
      const int fd = ::accept(lfd_, nullptr, nullptr);
      if (fd < 0) return;
      Sock s(fd);
      readTimeout(fd);
      serve(s);
    }
  });
}

// On Linux the shutdown wakes a blocked accept, whose error ends the thread; a `serve` still
// running is waited for in Join.
Stub::~Stub() {
  ::shutdown(lfd_, SHUT_RDWR);
  ::close(lfd_);
  Join();
}

void Stub::Join() {
  // The check lets the destructor call Join again after a test already has.
  if (thread_.joinable()) thread_.join();
}

}  // namespace testsupport
