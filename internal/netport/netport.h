// A receiver's serial port behind a serial device server, as a serialx::Port:
// "tcp://HOST:PORT" carries the far port's bytes and nothing else (its speed
// and modem lines are the server's), "rfc2217://HOST:PORT" speaks Telnet with
// the COM port control option and sets the far port as a local port is set.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/errs/errs.h"
#include "internal/netport/socket.h"
#include "internal/serialx/serialx.h"

namespace netport {

enum class Scheme { kNone, kTCP, kRFC2217 };

struct Address {
  Scheme scheme = Scheme::kNone;
  std::string host;  // without the brackets of an IPv6 address
  std::string port;
};

// The scheme a device name starts with; kNone for a local port's name.
Scheme SchemeOf(std::string_view device);

// "tcp://10.0.3.7:4001", "rfc2217://[::1]:2000": an error names what is
// missing or wrong.
std::pair<Address, errs::Error> Parse(std::string_view device);

// How long a connection, and the server's answers while it is set up, may take.
inline constexpr std::chrono::seconds kConnectWithin{5};

// Opens the remote port that opts.Device names. `connect` makes the
// connection (tests give a socket in memory).
using Connector = std::function<std::pair<std::unique_ptr<Socket>, errs::Error>(
    const std::string& host, const std::string& port, std::chrono::nanoseconds within)>;
std::pair<std::unique_ptr<serialx::Port>, errs::Error> Open(const serialx::Options& opts,
                                                            const Connector& connect = Connect);

}  // namespace netport
