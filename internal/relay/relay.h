// The relay: one source, any number of destinations, every byte of the
// source to every destination in order. Each destination has its own
// bounded queue and its own connection state, so one that is down or slow
// never holds up the source or the others: what it misses is counted, and
// it takes the stream up again at a unit boundary (units.h). Network
// endpoints reconnect by themselves, spaced by Backoff.
//
// Everything runs on one thread, in Run; a source read on a thread of its
// own (a serial port, standard input) hands its bytes over with Feed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/relay/backoff.h"

namespace relay {

using Clock = std::chrono::steady_clock;

// How an endpoint was named on the command line.
enum class Kind {
  kStdio,        // -
  kFile,         // file:PATTERN
  kTCPClient,    // tcp://HOST:PORT
  kTCPServer,    // tcp://:PORT
  kNTRIPClient,  // ntrip://[USER@]HOST[:PORT]/MOUNT
  kNTRIPServer,  // ntrips://[USER@]HOST[:PORT]/MOUNT
  kCaster,       // ntripc://[HOST]:PORT/MOUNT
  kExternal,     // anything else: a serial device, which the command opens
};

struct EndpointName {
  Kind kind = Kind::kExternal;
  std::string text;  // as given
  std::string host;
  int port = 0;
  std::string user, mount;
  std::string Shown() const;
};

// Reads an endpoint. `source`: it is to be read from (a file or a caster
// cannot be; an upload only goes to a caster). Errors are usage errors.
std::pair<EndpointName, errs::Error> ParseEndpoint(std::string_view text, bool source);

// A file's name for time `t` (UTC): %Y %m %d %H %M replaced, %% a percent.
std::string ExpandPattern(std::string_view pattern, std::chrono::system_clock::time_point t);

// What the command gives the relay.
struct Config {
  EndpointName from;
  std::vector<EndpointName> to;
  int revision = 2;          // NTRIP revision asked for (-ntrip)
  std::string password;      // for ntrip:// and ntrips://; never shown
  std::set<int> types;       // empty: every byte; else only whole frames of these
  bool noReconnect = false;  // a lost or refused peer ends the run
  std::size_t queueLimit = 64 * 1024;
  std::string agent = "orvtool";
  std::chrono::nanoseconds headTimeout = std::chrono::seconds(10);
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wallNow = [] { return std::chrono::system_clock::now(); };
  std::function<double()> jitter;  // [0, 1); a fixed 0.5 when empty
  Backoff::Spacing spacing;        // the reconnect pauses; shortened by tests only
  // Where each state change goes as one line ("NAME: STATE").
  std::function<void(const std::string&)> event;
  // The standard streams, for "-".
  std::ostream* out = nullptr;
  // A destination the command opens itself (kExternal): writes one unit.
  std::function<errs::Error(std::size_t index, std::span<const std::uint8_t>)> writeExternal;
  // Shown every read of the source as it came, on the relay's thread, before
  // any destination gets it: what the command watches of the stream.
  std::function<void(std::span<const std::uint8_t>)> watch;
  // ntrip:// source: the rover's position for a caster that computes
  // corrections for it, as a GGA sentence with its line end (empty: none
  // yet). Asked for once the stream flows and every ggaEvery after; sent on
  // the connection as it is, in either revision.
  std::function<std::string()> gga;
  std::chrono::nanoseconds ggaEvery = std::chrono::seconds(10);
};

// One endpoint's account, for the live view and the summary.
struct EndpointStats {
  std::string name;  // shown: user names only, never a password
  bool source = false;
  std::string state;
  std::uint64_t bytes = 0;   // taken (source) or sent (destination)
  std::uint64_t frames = 0;  // whole RTCM frames
  std::uint64_t missed = 0;  // bytes a destination missed while down or behind
  std::uint64_t connects = 0;
  int clients = 0;  // connected now (caster, TCP server)
  std::uint64_t clientsSeen = 0;
  std::uint64_t slowDropped = 0;  // clients disconnected for falling behind
  std::string types;              // the source's RTCM types with periods, as the sourcetable gives them
  std::uint64_t ggaSent = 0;      // GGA sentences sent to the caster (ntrip:// source)
};

class Relay {
 public:
  static std::pair<std::unique_ptr<Relay>, errs::Error> New(Config cfg);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // From any thread: bytes of an external source or of standard input.
  void Feed(std::vector<std::uint8_t> bytes);
  // From any thread: the external source ended, or reports its state.
  void SourceEnded(errs::Error why);
  void SourceState(std::string state);

  // Runs until `stop` (polled) says so, or the source ends for good. Returns
  // why it ended early (a source gone with -no-reconnect), or nothing. Every
  // connection, listener and file is closed when it returns.
  errs::Error Run(const std::function<bool()>& stop);

  // Each endpoint, the source first. Only while Run is not running, or from
  // its `stop`, which runs on the relay's thread.
  std::vector<EndpointStats> Stats() const;

  // The state the endpoints share; defined in relay.cpp.
  struct impl;

 private:
  explicit Relay(std::unique_ptr<impl> i);
  std::unique_ptr<impl> impl_;
};

}  // namespace relay
