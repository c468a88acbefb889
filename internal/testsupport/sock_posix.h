// Test support, POSIX only: loopback sockets for the network tests. A free
// port, a client socket whose reads are bounded by time, and a server that
// takes connections in a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// A port nobody listens on now (bound on 127.0.0.1, then let go).
int FreePort();

// A socket closed by its destructor, reads bounded by a time-out.
class Sock {
 public:
  explicit Sock(int fd = -1) : fd_(fd) {}
  ~Sock();
  Sock(Sock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Sock& operator=(Sock&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  // Connects to 127.0.0.1:port, trying for about a second; rcvbuf > 0 sets
  // the receive buffer first (a slow reader). Not Ok() when it failed.
  static Sock Connect(int port, int rcvbuf = 0);
  bool Ok() const { return fd_ >= 0; }
  void Send(const std::string& s) const;
  // Reads until `done` says so, the peer closes, or `limit` passes.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(5), bool* closed = nullptr) const;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// A server on 127.0.0.1 in a thread: accepts `connections` connections one
// after the other and hands each socket to `serve`.
class Stub {
 public:
  explicit Stub(std::function<void(const Sock&)> serve, int connections = 1);
  ~Stub();
  Stub(const Stub&) = delete;
  Stub& operator=(const Stub&) = delete;
  // Waits until `serve` has returned: what it wrote may be read after.
  void Join();
  int Port() const { return port_; }

 private:
  int lfd_;
  int port_;
  std::thread thread_;
};

}  // namespace testsupport
