// The NTRIP caster: mountpoints fed by NTRIP servers that upload to it
// (revision 1 SOURCE, revision 2 chunked POST) or by the relay itself
// (ntripc://, a local mountpoint), served to rovers of both revisions. GET /
// and a mountpoint not on air get the sourcetable, its STR lines filled
// from the streams. Each source's stream is cut into units (units.h), so a
// rover joins at a frame boundary and is never fed a cut frame; each rover
// has a bounded queue, and one that falls behind by more is disconnected
// and counted, the others not slowed. What a source sends in one read (or
// within one tick) goes to each rover as one write.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"

namespace asio {
class io_context;
}

namespace relay {

// Who may read and who may upload. An empty check lets everyone in.
struct Credentials {
  // A rover's Basic authorisation (user and password; both empty when it sent none).
  std::function<bool(std::string_view user, std::string_view password)> rover;
  // An upload to `mount`: revision 1 sends only a password, revision 2 a user too.
  std::function<bool(std::string_view mount, std::string_view user, std::string_view password)> source;
};

struct CasterConfig {
  std::string host;  // empty: every address
  int port = 0;
  std::string name;     // as shown in events, e.g. "ntripc://:2101/BASE"
  bool uploads = true;  // false: SOURCE and POST are refused (the relay's caster serves its own stream)
  Credentials credentials;
  std::size_t queueLimit = 64 * 1024;  // per rover
  std::size_t maxClients = 4096;       // connections at once; more are closed as they come
  std::size_t maxMounts = 256;         // mountpoints an upload may open
  std::chrono::nanoseconds headTimeout = std::chrono::seconds(10);
  // A source that sends nothing for this long is let go, its mountpoint free.
  std::chrono::nanoseconds sourceSilence = std::chrono::seconds(30);
  // Units that arrive within a tick go to each rover as one write; zero:
  // what one read of a source brought.
  std::chrono::nanoseconds tick{0};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Each change: a mountpoint's new state (`state`: what `mount` shows
  // now), something that befell it, or with `mount` empty the caster's own.
  std::function<void(std::string_view mount, const std::string& what, bool state)> event;
};

// One mountpoint's account.
struct MountStats {
  std::string mount;
  bool local = false;        // fed by the relay, not by an upload
  bool onAir = false;        // a source feeds it now
  std::string source;        // the uploading peer, "HOST:PORT (revision N)"
  std::string state;         // the last state shown
  std::uint64_t bytes = 0;   // taken from its source
  std::uint64_t frames = 0;  // whole RTCM frames among them
  std::uint64_t sent = 0;    // bytes of the stream that went out to at least one rover
  std::uint64_t missed = 0;  // bytes rovers missed while connected (each cut off for falling behind)
  std::uint64_t sourceConnects = 0;
  int clients = 0;  // rovers connected now
  std::uint64_t clientsSeen = 0;
  std::uint64_t slowDropped = 0;  // rovers disconnected for falling behind
  std::string types;              // the RTCM types with periods, as the sourcetable gives them
  std::string str;                // its sourcetable line
};

// The caster's own account.
struct CasterStats {
  std::vector<MountStats> mounts;    // by name
  std::uint64_t refusedRovers = 0;   // bad password
  std::uint64_t refusedSources = 0;  // bad password, mountpoint taken, too many mountpoints
  std::uint64_t badRequests = 0;     // not NTRIP, too long, too slow
  std::uint64_t tables = 0;          // sourcetables served
};

class Caster {
 public:
  // Listens. With `io` the caster runs on it (the relay's); without, on one
  // of its own, which Run drives.
  static std::pair<std::unique_ptr<Caster>, errs::Error> Listen(CasterConfig cfg, asio::io_context* io = nullptr);
  ~Caster();
  Caster(const Caster&) = delete;
  Caster& operator=(const Caster&) = delete;

  // Starts accepting.
  void Start();
  // The port listened on (the one asked for, or the system's pick for 0).
  int Port() const;
  // A mountpoint fed from inside; Offer hands it one unit of the stream
  // (type: its RTCM message number, or kOutside). Returns whether a rover
  // is there to take it.
  void AddLocal(std::string_view mount);
  bool Offer(std::string_view mount, std::span<const std::uint8_t> unit, int type);
  // Closes every connection; a revision-2 rover that has all it was sent
  // gets the last chunk first.
  void Close();
  // With its own io_context: runs until `stop` (polled) says so, then closes.
  void Run(const std::function<bool()>& stop);

  CasterStats Stats() const;
  // Rovers connected now, over every mountpoint.
  int Clients() const;
  // Bytes queued for rovers and not yet handed to the system.
  std::size_t Pending() const;

  struct impl;

 private:
  explicit Caster(std::unique_ptr<impl> i);
  std::unique_ptr<impl> impl_;
};

}  // namespace relay
