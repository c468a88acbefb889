// A TCP connection for a serial port behind a device server: connect with a
// time-out, send everything, receive with a time-out, and a shutdown that any
// thread may call to wake a pending receive. One file per platform.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "internal/errs/errs.h"

namespace netport {

class Socket {
 public:
  virtual ~Socket() = default;
  // Hands every byte to the system before returning.
  virtual errs::Error Send(std::span<const std::uint8_t> bytes) = 0;
  // n > 0 as soon as bytes arrive; n == 0 and no error once `wait` passes.
  // A connection the server closed is an error.
  virtual errs::Error Receive(std::span<std::uint8_t> buf, std::chrono::nanoseconds wait, std::size_t& n) = 0;
  // Ends the connection both ways; a pending or later Receive fails at once.
  virtual void Shutdown() = 0;
};

// Connects to host:port (a name or an address), giving up after `within`.
std::pair<std::unique_ptr<Socket>, errs::Error> Connect(const std::string& host, const std::string& port,
                                                        std::chrono::nanoseconds within);

}  // namespace netport
