/*
 * Makes TCP connections with BSD sockets that are non-blocking from creation. Connect resolves the
 * host, tries the addresses under one shared deadline and wraps the first connected descriptor in
 * a posixSocket, which then owns it. Send and Receive try the system call first and poll only when
 * it would block. The atomic shut_ is the state shared between threads: Shutdown sets it, and both
 * loops look at it before each attempt.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include "internal/netport/connect.h"
#include "internal/netport/socket.h"
#include "internal/text/format.h"

namespace netport {
namespace {

// Rounds up, so that 0.3 ms left becomes 1 and the caller's loop does not spin on zero waits. A
// passed deadline gives 0, as a negative value would make poll wait for ever. A year is
// 31,536,000,000 ms and is cut to INT_MAX; Receive polls again for the rest.
int pollMillis(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

class posixSocket final : public Socket {
 public:
  explicit posixSocket(int fd) : fd_(fd) {}
  ~posixSocket() override { ::close(fd_); }

  errs::Error Send(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (shut_) return errs::Error::New("connection closed");
      // The system may take only part of the bytes, so done marks where the next call goes on.
      // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that could end
      // the process.
      const ssize_t w = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLOUT, 0};
        // The wait ends after a second even if there is no room, so that shut_ is looked at again.
        if (::poll(&p, 1, 1000) < 0 && errno != EINTR) return errs::FromErrno(errno);
        continue;
      }
      return errs::FromErrno(errno);
    }
    return errs::Error();
  }

  errs::Error Receive(std::span<std::uint8_t> buf, std::chrono::nanoseconds wait, std::size_t& n) override {
    n = 0;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (shut_) return errs::Error::New("connection closed");
      // Reading comes before the deadline check, so a wait of zero still collects what has already
      // arrived.
      const ssize_t r = ::recv(fd_, buf.data(), buf.size(), 0);
      if (r > 0) {
        n = static_cast<std::size_t>(r);
        return errs::Error();
      }
      if (r == 0) return errs::Error::New("the server closed the connection");
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errs::FromErrno(errno);
      const auto left = end - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return errs::Error();
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, pollMillis(left)) < 0 && errno != EINTR) return errs::FromErrno(errno);
    }
  }

  void Shutdown() override {
    // Set before the shutdown call, so that a thread woken by it finds the flag and reports a
    // closed connection, not one the server ended.
    shut_ = true;
    // Wakes a poll in another thread: the socket reads as ended from now on.
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
  std::atomic<bool> shut_{false};
};

// Waits for a non-blocking connect to end; the socket's own error tells how.
errs::Error finishConnect(int fd, std::chrono::steady_clock::time_point end) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    // The time left is worked out anew on each pass, so interrupted waits do not add up beyond the
    // deadline.
    const int r = ::poll(&p, 1, pollMillis(end - std::chrono::steady_clock::now()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errs::FromErrno(errno);
    if (r == 0) return errs::Error::New("timed out");
    // A socket also becomes writable when its connect has failed, so only SO_ERROR tells the two
    // apart.
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) return errs::FromErrno(errno);
    return soErr == 0 ? errs::Error() : errs::FromErrno(soErr);
  }
}

}  // namespace

std::pair<std::unique_ptr<Socket>, errs::Error> Connect(const std::string& host, const std::string& port,
                                                        std::chrono::nanoseconds within) {
  // Taken before the name lookup, so time spent there and on earlier addresses shortens the wait
  // for later ones.
  const auto end = std::chrono::steady_clock::now() + within;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return {nullptr, errs::Error::New(::gai_strerror(rc))};
  }
  auto connected =
      detail::FirstConnected(found, [end](const addrinfo& a) -> std::pair<std::unique_ptr<Socket>, errs::Error> {
        const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
        if (fd < 0) return {nullptr, errs::FromErrno(errno)};
        if (::connect(fd, a.ai_addr, a.ai_addrlen) < 0) {
          // EINPROGRESS means the connect goes on in the background; another errno is this
          // address's final answer. finishConnect leaves the descriptor open, so it is closed here
          // on failure.
          const errs::Error err = errno == EINPROGRESS ? finishConnect(fd, end) : errs::FromErrno(errno);
          if (err) {
            ::close(fd);
            return {nullptr, err};
          }
        }
        // Commands and answers are small: each goes out at once.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return {std::make_unique<posixSocket>(fd), errs::Error()};
      });
  ::freeaddrinfo(found);
  return connected;
}

}  // namespace netport
