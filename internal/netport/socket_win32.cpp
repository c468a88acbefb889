/*
 * Makes TCP connections with Winsock. Connect starts Winsock if need be, resolves the host and
 * tries the addresses under one deadline, switching each socket to non-blocking before connecting;
 * the first that connects goes to a winSocket, which closes it in its destructor. Send and Receive
 * try the call first and wait in WSAPoll when it would block. Both check the atomic shut_ before
 * each attempt, which is how Shutdown in one thread stops a loop in another.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

#include "internal/netport/connect.h"
#include "internal/netport/socket.h"
#include "internal/winsys/winsys.h"

namespace netport {
namespace {

// Rounds up so that a part of a millisecond still waits, and keeps the result within 0 and
// INT_MAX: WSAPoll takes a negative time-out as no limit.
int pollMillis(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

// Must run straight after the call that failed, since a later Winsock call in the same thread may
// replace the code.
errs::Error lastError() { return winsys::SystemError(static_cast<unsigned long>(::WSAGetLastError())); }

// Winsock is started once per process and left running until it ends.
errs::Error startup() {
  static std::once_flag once;
  static int rc = 0;
  // Other threads wait here until the first has set rc. A failed start is kept too: call_once does
  // not run again, so each later Connect returns the same error.
  std::call_once(once, [] {
    WSADATA d;
    rc = ::WSAStartup(MAKEWORD(2, 2), &d);
  });
  return rc == 0 ? errs::Error() : winsys::SystemError(static_cast<unsigned long>(rc));
}

class winSocket final : public Socket {
 public:
  explicit winSocket(SOCKET s) : s_(s) {}
  ~winSocket() override { ::closesocket(s_); }

  errs::Error Send(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (shut_) return errs::Error::New("connection closed");
      // Winsock takes the length as an int, so a size_t is cut to pieces of at most 1 MiB; 2.5 MiB
      // needs at least three calls.
      const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
      const int w = ::send(s_, reinterpret_cast<const char*>(bytes.data() + done), chunk, 0);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
        continue;
      }
      if (::WSAGetLastError() == WSAEWOULDBLOCK) {
        WSAPOLLFD p{s_, POLLWRNORM, 0};
        ::WSAPoll(&p, 1, 1000);
        continue;
      }
      return lastError();
    }
    return errs::Error();
  }

  errs::Error Receive(std::span<std::uint8_t> buf, std::chrono::nanoseconds wait, std::size_t& n) override {
    n = 0;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (shut_) return errs::Error::New("connection closed");
      // Capping the length only shortens one read; the caller learns the real number from n.
      const int want = static_cast<int>(std::min<std::size_t>(buf.size(), 1 << 20));
      const int r = ::recv(s_, reinterpret_cast<char*>(buf.data()), want, 0);
      if (r > 0) {
        n = static_cast<std::size_t>(r);
        return errs::Error();
      }
      if (r == 0) return errs::Error::New("the server closed the connection");
      // Only a would-block result leads to a wait. The deadline is checked after the read, so a
      // wait of zero still returns bytes that are already there.
      if (::WSAGetLastError() != WSAEWOULDBLOCK) return lastError();
      const auto left = end - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return errs::Error();
      // Short polls: a shutdown from another thread is seen within one.
      WSAPOLLFD p{s_, POLLRDNORM, 0};
      // A long wait is thus made of many polls: with 250 ms left and nothing arriving, about 100,
      // 100 and 50.
      if (::WSAPoll(&p, 1, std::min(pollMillis(left), 100)) == SOCKET_ERROR) return lastError();
    }
  }

  void Shutdown() override {
    shut_ = true;
    ::shutdown(s_, SD_BOTH);
  }

 private:
  SOCKET s_;
  std::atomic<bool> shut_{false};
};

// Waits for a pending connect and then reads the socket's own error, which separates a connection
// made from one refused. The socket stays open on failure; the caller closes it.
errs::Error finishConnect(SOCKET s, std::chrono::steady_clock::time_point end) {
  WSAPOLLFD p{s, POLLWRNORM, 0};
  const int r = ::WSAPoll(&p, 1, pollMillis(end - std::chrono::steady_clock::now()));
  if (r == SOCKET_ERROR) return lastError();
  if (r == 0) return errs::Error::New("timed out");
  int soErr = 0;
  int len = sizeof soErr;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) == SOCKET_ERROR) {
    return lastError();
  }
  return soErr == 0 ? errs::Error() : winsys::SystemError(static_cast<unsigned long>(soErr));
}

}  // namespace

std::pair<std::unique_ptr<Socket>, errs::Error> Connect(const std::string& host, const std::string& port,
                                                        std::chrono::nanoseconds within) {
  // Has to come first, since getaddrinfo and the socket calls fail until Winsock is started.
  if (errs::Error err = startup()) return {nullptr, err};
  const auto end = std::chrono::steady_clock::now() + within;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    // On Windows getaddrinfo returns Winsock error codes, so the result can be turned into a
    // system error directly.
    return {nullptr, winsys::SystemError(static_cast<unsigned long>(rc))};
  }
  auto connected =
      detail::FirstConnected(found, [end](const addrinfo& a) -> std::pair<std::unique_ptr<Socket>, errs::Error> {
        const SOCKET s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
        if (s == INVALID_SOCKET) return {nullptr, lastError()};
        // Without this, connect would block for the system's own time-out and not for the deadline
        // given here.
        u_long nonBlocking = 1;
        errs::Error err;
        if (::ioctlsocket(s, FIONBIO, &nonBlocking) == SOCKET_ERROR) err = lastError();
        if (!err && ::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == SOCKET_ERROR) {
          // Winsock reports a connect under way as WSAEWOULDBLOCK, where POSIX has EINPROGRESS.
          err = ::WSAGetLastError() == WSAEWOULDBLOCK ? finishConnect(s, end) : lastError();
        }
        // One exit for a failure of either step, so the socket is closed before the next address
        // is tried.
        if (err) {
          ::closesocket(s);
          return {nullptr, err};
        }
        const BOOL one = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        return {std::make_unique<winSocket>(s), errs::Error()};
      });
  ::freeaddrinfo(found);
  return connected;
}

}  // namespace netport
