#include "internal/netport/netport.h"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>

#include "internal/rfc2217/client.h"
#include "internal/text/format.h"

namespace netport {

Scheme SchemeOf(std::string_view device) {
  if (device.starts_with("tcp://")) return Scheme::kTCP;
  if (device.starts_with("rfc2217://")) return Scheme::kRFC2217;
  return Scheme::kNone;
}

std::pair<Address, errs::Error> Parse(std::string_view device) {
  Address a;
  a.scheme = SchemeOf(device);
  if (a.scheme == Scheme::kNone) return {a, errs::Error::New("not a tcp:// or rfc2217:// address")};
  std::string_view rest = device.substr(device.find("://") + 3);
  auto bad = [&](const char* why) {
    return std::make_pair(Address{},
                          errs::Error::New(text::Sprintf("%s: %s (want %.*s://HOST:PORT)", std::string(device).c_str(),
                                                         why, static_cast<int>(device.find(':')), device.data())));
  };
  if (rest.ends_with("/")) rest.remove_suffix(1);
  std::size_t colon;
  if (rest.starts_with("[")) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return bad("unclosed [");
    a.host = std::string(rest.substr(1, close - 1));
    colon = close + 1;
    if (colon >= rest.size() || rest[colon] != ':') return bad("no port");
  } else {
    colon = rest.rfind(':');
    if (colon == std::string_view::npos) return bad("no port");
    a.host = std::string(rest.substr(0, colon));
    if (a.host.find(':') != std::string::npos) return bad("an IPv6 address goes in brackets");
  }
  a.port = std::string(rest.substr(colon + 1));
  if (a.host.empty()) return bad("no host");
  if (a.port.empty() || a.port.size() > 5 ||
      !std::all_of(a.port.begin(), a.port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return bad("the port is not a number");
  }
  if (std::stoi(a.port) < 1 || std::stoi(a.port) > 65535) return bad("the port is not between 1 and 65535");
  if (a.host.find_first_of("/?#@ ") != std::string::npos) return bad("the host has a character no host name has");
  return {a, errs::Error()};
}

namespace {

using Clock = std::chrono::steady_clock;

// A read waits at most this long in one go, so that the Telnet set-up
// checks its time-outs between waits.
constexpr std::chrono::milliseconds kStep{100};

class remotePort final : public serialx::Port {
 public:
  remotePort(std::unique_ptr<Socket> s, std::string name, bool telnet)
      : sock_(std::move(s)), name_(std::move(name)), telnet_(telnet) {}

  // The Telnet set-up: the option agreed, the line set, each answered.
  errs::Error Setup(const serialx::Options& opts) {
    const Clock::time_point start = Clock::now();
    if (errs::Error err = send(client_.Start(start))) return err;
    if (errs::Error err = await([this] { return client_.Agreed(); })) return err;
    rfc2217::LineSettings s;
    s.baud = static_cast<std::uint32_t>(opts.BaudRate);
    s.dtr = opts.EnableDTR;
    s.rts = opts.EnableRTS;
    if (errs::Error err = send(client_.Configure(s, Clock::now()))) return err;
    errs::Error err = await([this] { return client_.Settled(); });
    if (err && client_.SpeedRefused()) return errs::Error::WithCause(err.Message(), err, serialx::Kind::kInvalidSpeed);
    // What the far port held before it was set belongs to no one.
    pending_.clear();
    return err;
  }

  errs::Error Read(std::span<std::uint8_t> buf, std::size_t& n) override {
    n = 0;
    const Clock::time_point end = Clock::now() + timeout_;
    while (pending_.empty()) {
      const auto left = end - Clock::now();
      if (left <= Clock::duration::zero()) return errs::Error();
      if (!telnet_) {
        if (errs::Error err = sock_->Receive(buf, left, n)) return lost(err);
        return errs::Error();
      }
      if (errs::Error err = pump(left)) return err;
    }
    n = std::min(buf.size(), pending_.size());
    std::copy_n(pending_.begin(), n, buf.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return errs::Error();
  }

  errs::Error Write(std::span<const std::uint8_t> buf, std::size_t& n) override {
    n = 0;
    errs::Error err;
    if (telnet_) {
      rfc2217::Bytes out;
      rfc2217::Escape(buf, out);
      err = send(out);
    } else {
      std::lock_guard<std::mutex> lk(writeMu_);
      err = sock_->Send(buf);
    }
    if (err) return lost(err);
    n = buf.size();
    return errs::Error();
  }

  errs::Error SetReadTimeout(std::chrono::nanoseconds t) override {
    // Zero or less is no time-out, as for a local port.
    timeout_ = t > std::chrono::nanoseconds::zero() ? t : std::chrono::hours(24 * 365);
    return errs::Error();
  }

  // What arrived and was not read is dropped; over Telnet the server is
  // asked to drop what its port received too, and what comes before its
  // answer is dropped with it.
  errs::Error DiscardInput() override {
    pending_.clear();
    std::array<std::uint8_t, 4096> tmp{};
    for (int i = 0; i < 1024; ++i) {
      std::size_t got = 0;
      if (telnet_) {
        if (errs::Error err = pump(std::chrono::nanoseconds::zero(), &got)) return err;
      } else if (errs::Error err = sock_->Receive(tmp, std::chrono::nanoseconds::zero(), got)) {
        return lost(err);
      }
      if (got == 0) break;
    }
    pending_.clear();
    if (!telnet_) return errs::Error();
    if (errs::Error err = send(client_.PurgeReceived(Clock::now()))) return err;
    errs::Error err = await([this] { return client_.Settled(); });
    pending_.clear();
    return err;
  }

  // The modem lines are set once, by the set-up; a raw link has none to set.
  errs::Error SetDTR(bool) override { return serialx::MakeError(serialx::Kind::kNotImplemented); }
  errs::Error SetRTS(bool) override { return serialx::MakeError(serialx::Kind::kNotImplemented); }

  errs::Error Close() override {
    sock_->Shutdown();
    return errs::Error();
  }

 private:
  errs::Error send(const rfc2217::Bytes& b) {
    if (b.empty()) return errs::Error();
    std::lock_guard<std::mutex> lk(writeMu_);
    if (errs::Error err = sock_->Send(b)) return lost(err);
    return errs::Error();
  }

  errs::Error lost(const errs::Error& err) const { return errs::Error::Wrap(name_, err); }

  // Receives once (waiting up to `wait`), feeds the Telnet client, sends what
  // it owes and keeps the data; `got` is the number of bytes received.
  errs::Error pump(std::chrono::nanoseconds wait, std::size_t* got = nullptr) {
    std::array<std::uint8_t, 4096> tmp{};
    std::size_t n = 0;
    if (errs::Error err = sock_->Receive(tmp, std::min<std::chrono::nanoseconds>(wait, kStep), n)) return lost(err);
    if (got != nullptr) *got = n;
    if (n == 0) return errs::Error();
    rfc2217::Bytes data, reply;
    client_.Feed(std::span<const std::uint8_t>(tmp.data(), n), data, reply);
    pending_.insert(pending_.end(), data.begin(), data.end());
    return send(reply);
  }

  // Reads until `done`, the client's failure or its time-out.
  template <typename F>
  errs::Error await(F done) {
    for (;;) {
      if (done()) return errs::Error();
      if (errs::Error err = client_.Failure(Clock::now())) return errs::Error::Wrap(name_, err);
      if (errs::Error err = pump(kStep)) return err;
    }
  }

  std::unique_ptr<Socket> sock_;
  std::string name_;
  bool telnet_;
  std::mutex writeMu_;
  rfc2217::Client client_;
  std::deque<std::uint8_t> pending_;
  std::chrono::nanoseconds timeout_{std::chrono::hours(24 * 365)};
};

}  // namespace

std::pair<std::unique_ptr<serialx::Port>, errs::Error> Open(const serialx::Options& opts, const Connector& connect) {
  auto [a, parseErr] = Parse(opts.Device);
  if (parseErr) return {nullptr, errs::Error::Wrap("bad address", parseErr, serialx::Kind::kInvalidPort)};
  const std::string name = a.host.find(':') != std::string::npos ? "[" + a.host + "]:" + a.port : a.host + ":" + a.port;
  auto [sock, err] = connect(a.host, a.port, kConnectWithin);
  if (err) {
    // No speed and no retry at once changes a server that cannot be reached.
    return {nullptr, errs::Error::Wrap("cannot connect to " + name, err, serialx::Kind::kNotFound)};
  }
  auto port = std::make_unique<remotePort>(std::move(sock), name, a.scheme == Scheme::kRFC2217);
  if (a.scheme == Scheme::kRFC2217) {
    if (errs::Error setupErr = port->Setup(opts)) {
      port->Close();
      return {nullptr, setupErr};
    }
  }
  return {std::move(port), errs::Error()};
}

}  // namespace netport
