// The address loop both platforms' Connect share: each resolved address is
// tried in turn, and the first that connects is kept.
#pragma once

#include <memory>
#include <utility>

#include "internal/errs/errs.h"
#include "internal/netport/socket.h"

namespace netport::detail {

// tryOne(address) connects to one address (the platform's socket calls) and
// returns the socket or that address's error; with none connected, the last
// error is the answer. Address is the system's addrinfo, linked by ai_next.
template <typename Address, typename TryOne>
std::pair<std::unique_ptr<Socket>, errs::Error> FirstConnected(const Address* list, TryOne tryOne) {
  errs::Error last = errs::Error::New("no address");
  for (const Address* a = list; a != nullptr; a = a->ai_next) {
    auto [socket, err] = tryOne(*a);
    if (!err) return {std::move(socket), errs::Error()};
    last = err;
  }
  return {nullptr, last};
}

}  // namespace netport::detail
