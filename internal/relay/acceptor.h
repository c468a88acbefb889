// What the package's event loops share: the relay's and the caster's run
// until a condition polled from outside holds, and every listener (the
// relay's tcp://:PORT, the caster) listens on an address and accepts for as
// long as it is open, each socket set up as the relay needs it. Internal to
// the package: it names Asio, which relay.h and caster.h keep to themselves.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <functional>
#include <string>

#include "internal/errs/errs.h"

namespace relay {

// A system message as it reads inside a sentence ("Connection refused" →
// "connection refused"); an acronym keeps its capitals.
std::string LowerFirst(std::string s);

// Runs `io` until `done`, asked every 50 ms, says so (a stop request comes
// from another thread, so it is polled rather than posted).
void RunUntil(asio::io_context& io, const std::function<bool()>& done);

class Acceptor {
 public:
  explicit Acceptor(asio::io_context& io) : acceptor_(io), pause_(io) {}

  // Listens on HOST (empty: every address) and PORT (0: the system picks).
  // Errors read "SHOWN: cannot resolve HOST: ..." or "SHOWN: cannot listen: ...".
  errs::Error Listen(const std::string& host, int port, const std::string& shown);
  // Accepts until Close, handing each socket to `take` with Nagle's delay
  // off and a system send buffer of `sendBuffer` bytes: kept near a
  // client's own queue, so that a stalled client holds that much, not
  // megabytes, and is found out while the queue still says so. A failed
  // accept (out of descriptors) is tried again 100 ms later, not in a loop.
  void Start(std::size_t sendBuffer, std::function<void(asio::ip::tcp::socket)> take);
  void Close();
  int Port() const;

 private:
  void accept();

  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  std::function<void(asio::ip::tcp::socket)> take_;
  std::size_t sendBuffer_ = 0;
  bool closed_ = false;
};

}  // namespace relay
