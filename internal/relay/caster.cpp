/*
 * Accepts connections, reads one request head from each, and turns it into a rover, an uploading
 * source, or a short reply followed by a close. Bytes from a source pass through an optional chunk
 * decoder and the mountpoint's cutter, gather as whole units in its batch, and are fanned out by
 * flush into each rover's queue; units offered from inside enter at the batch. The asynchronous
 * handlers share the lists and counters without a lock, so they and the calls from outside must
 * not run at the same time. A connection that ends goes through remove, except rovers cut off in
 * flush and those closed on shutdown, which are unlinked there.
 */
#include "internal/relay/caster.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <deque>
#include <list>
#include <map>
#include <optional>

#include "internal/ntrip/chunked.h"
#include "internal/ntrip/head.h"
#include "internal/ntrip/request.h"
#include "internal/ntrip/sourcetable.h"
#include "internal/relay/acceptor.h"
#include "internal/relay/units.h"

namespace relay {

namespace {

using asio::ip::tcp;
using Text = std::shared_ptr<const std::string>;

std::string clientsText(int n) { return n == 0 ? "no clients" : n == 1 ? "1 client" : std::to_string(n) + " clients"; }

// An address that gave this many wrong passwords for one name within the
// window is refused for that name without a check until the window has
// passed: each check costs the hash's stretching (tens of milliseconds of
// the thread every rover shares), so a flood of guesses must not become a
// flood of checks. Kept per name, since many rovers may share one address
// (a mobile network's), and a guesser must not lock out the others.
constexpr int kMaxStrikes = 5;
constexpr std::chrono::seconds kStrikeWindow{60};
// Addresses remembered at most; beyond, the oldest windows are let go.
constexpr std::size_t kMaxStruck = 4096;

// Uses the overload that reports an error instead of throwing, since the peer may already have
// gone by the time a message or a key is made.
std::string addressOf(const tcp::socket& s) {
  asio::error_code ec;
  const tcp::endpoint e = s.remote_endpoint(ec);
  return ec ? "?" : e.address().to_string();
}

std::string peerOf(const tcp::socket& s) {
  asio::error_code ec;
  const tcp::endpoint e = s.remote_endpoint(ec);
  if (ec) return "?";
  return e.address().to_string() + ":" + std::to_string(e.port());
}

}  // namespace

struct mountPoint;

// One accepted connection: a request head, then a rover, an uploading
// source, or a reply and the end.
struct connection : std::enable_shared_from_this<connection> {
  // Moves from kHead to kRover, kSource or kDone. Once it is kDone the reading loop does not
  // rearm, and remove treats the connection as belonging to no mountpoint.
  enum class roleKind { kHead, kRover, kSource, kDone };

  connection(Caster::impl& c, tcp::socket s);
  Caster::impl& owner;
  tcp::socket sock;
  // One timer for two uses in turn: the limit on the request head, then a source's silence. The
  // first wait must be cancelled before the second is set.
  asio::steady_timer timer;
  roleKind role = roleKind::kHead;
  // Engaged only while the request is being read; both the read handler and the head timeout take
  // an empty value to mean that stage is over.
  std::optional<ntrip::HeadReader> head{ntrip::HeadReader::Kind::kRequest};
  std::array<std::uint8_t, 16384> buf{};
  mountPoint* mount = nullptr;
  bool chunked = false;  // a rover gets chunks; a source sends them
  std::unique_ptr<ntrip::ChunkDecoder> decoder;
  std::vector<std::uint8_t> decoded;
  std::deque<Text> queue;
  std::vector<asio::const_buffer> buffers;
  // Bytes in queue, including those of the write in progress, since entries are popped only when
  // it completes.
  std::size_t queued = 0;
  bool writing = false;
  bool closed = false;
  bool heard = false;  // a source sent something since the silence timer was set

  // Starts a write only when none is running; otherwise the completion handler finds the new entry
  // and carries on. Two writes at once on one socket could mix their bytes.
  void Push(const Text& t) {
    queue.push_back(t);
    queued += t->size();
    if (!writing) writeNext();
  }
  void writeNext();
  // Ends the socket and the timer but leaves the caster's lists alone, which is the caller's work.
  // Handlers still to run see `closed` and return; errors from a socket already down are ignored.
  void Close() {
    closed = true;
    asio::error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
    timer.cancel();
  }
};

// Stays in the map when its source leaves, with its counters and its rovers, so a source that
// comes back under the same name feeds the rovers still connected.
struct mountPoint {
  mountPoint(asio::io_context& io, std::string n, bool isLocal) : tick(io) {
    st.mount = std::move(n);
    st.local = isLocal;
  }
  MountStats st;
  // Not owned: the connection lives in conns, and remove must clear this before that connection is
  // gone.
  connection* source = nullptr;
  Cutter cutter;
  ntrip::StreamInfo info;
  std::vector<std::shared_ptr<connection>> rovers;
  std::string batch;  // whole units waiting for the fan-out
  bool flushPending = false;
  asio::steady_timer tick;
};

struct Caster::impl {
  explicit impl(CasterConfig c, asio::io_context* shared)
      : cfg(std::move(c)),
        own(shared ? nullptr : std::make_unique<asio::io_context>()),
        io(shared ? *shared : *own),
        acceptor(io) {}

  CasterConfig cfg;
  // Must stay declared before io, because members are initialised in this order and io refers to
  // *own when no context was passed in.
  std::unique_ptr<asio::io_context> own;
  asio::io_context& io;
  Acceptor acceptor;
  std::list<std::shared_ptr<connection>> conns;
  // Ordered by name, which gives the sourcetable and Stats their order; std::less<> lets find take
  // a string_view. Handlers hold references to the mountpoints, which the unique_ptr keeps at one
  // address while the map grows.
  std::map<std::string, std::unique_ptr<mountPoint>, std::less<>> mounts;
  CasterStats totals;
  bool closing = false;
  // `since` is the time of the first wrong password and is not moved by later ones, so the window
  // runs from the first guess.
  struct strikeRecord {
    int count = 0;
    std::chrono::steady_clock::time_point since;
  };
  std::map<std::string, strikeRecord> strikes;  // wrong passwords by kind, peer address and name

  // Empty when the login of `name` (a rover's user, a source's mountpoint)
  // holds; else why it does not.
  std::string login(const connection& c, std::string_view kind, std::string_view name,
                    const std::function<bool()>& check) {
    const auto now = cfg.now();
    const std::string addr = addressOf(c.sock);
    // The name comes last because it may hold spaces itself; the kind keeps a rover's user apart
    // from a mountpoint of the same name.
    const std::string key = std::string(kind) + " " + addr + " " + std::string(name);
    auto it = strikes.find(key);
    if (it != strikes.end() && now - it->second.since > kStrikeWindow) {
      strikes.erase(it);
      it = strikes.end();
    }
    // With five wrong passwords at 0 to 4 s, a sixth try at 30 s is refused here even if its
    // password is right; after 60 s from the first, the record is dropped above and the check runs
    // again.
    if (it != strikes.end() && it->second.count >= kMaxStrikes) {
      return "too many wrong passwords from " + addr + " (refused unchecked for a minute)";
    }
    if (check()) return "";
    if (it == strikes.end()) {
      // Runs only when a new key is to be added to a full map. Expired windows go first; if that
      // frees nothing, the whole map is emptied, so its size stays within kMaxStruck.
      if (strikes.size() >= kMaxStruck) {
        std::erase_if(strikes, [&](const auto& e) { return now - e.second.since > kStrikeWindow; });
        if (strikes.size() >= kMaxStruck) strikes.clear();
      }
      it = strikes.emplace(key, strikeRecord{0, now}).first;
    }
    ++it->second.count;
    return "bad password";
  }

  void event(std::string_view mount, const std::string& what, bool state = false) {
    if (cfg.event) cfg.event(mount, what, state);
  }
  // Reports only a change: showMount can be called after each event without repeating a state
  // already shown.
  void mountState(mountPoint& m, const std::string& s) {
    if (m.st.state == s) return;
    m.st.state = s;
    event(m.st.mount, s, true);
  }
  // The state a mountpoint shows: its source, then its rovers.
  void showMount(mountPoint& m) {
    // The client count is taken from the list each time, so call this after changing `rovers` or
    // `source`. An upload mountpoint without its source and with one rover reads "source gone, 1
    // client".
    m.st.clients = static_cast<int>(m.rovers.size());
    if (m.st.local) {
      mountState(m, m.rovers.empty() ? "listening" : clientsText(m.st.clients));
      return;
    }
    mountState(m,
               std::string(m.source ? "on air from " + m.st.source : "source gone") + ", " + clientsText(m.st.clients));
  }

  void accept();
  void read(const std::shared_ptr<connection>& c);
  void onHead(const std::shared_ptr<connection>& c, std::span<const std::uint8_t> rest);
  void onSourceData(connection& c, std::span<const std::uint8_t> data);
  // A source whose link died without a word (a base's mobile link) would
  // hold its mountpoint for ever and keep the base out when it comes back
  // from another address: one silent for cfg.sourceSilence is let go.
  void watchSilence(const std::shared_ptr<connection>& c);
  void take(mountPoint& m, std::span<const std::uint8_t> unit, int type);
  void scheduleFlush(mountPoint& m);
  void flush(mountPoint& m);
  void replyAndClose(const std::shared_ptr<connection>& c, std::string text);
  void remove(connection* c, const std::string& why);
  std::string table() const;
};

connection::connection(Caster::impl& c, tcp::socket s) : owner(c), sock(std::move(s)), timer(c.io) {}

void connection::writeNext() {
  // What waits, up to a bound, goes as one gathered write.
  constexpr std::size_t kMaxGather = 64;
  // The buffers only point into the queued strings, so those entries must stay in the queue until
  // the write completes.
  buffers.clear();
  for (std::size_t i = 0; i < queue.size() && i < kMaxGather; ++i) buffers.push_back(asio::buffer(*queue[i]));
  const std::size_t n = buffers.size();
  writing = true;
  // The handler owns a reference to the connection, which keeps the socket and strings alive. It
  // carries n because Push may lengthen the queue meanwhile: with 3 entries written and 2 added
  // since, exactly 3 are popped and the next write takes the 2.
  asio::async_write(sock, buffers, [self = shared_from_this(), n](const asio::error_code& ec, std::size_t) {
    if (self->closed) return;
    self->writing = false;
    if (ec) {
      self->owner.remove(self.get(), LowerFirst(ec.message()));
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      self->queued -= self->queue.front()->size();
      self->queue.pop_front();
    }
    if (!self->queue.empty()) self->writeNext();
  });
}

void Caster::impl::accept() {
  acceptor.Start(cfg.queueLimit, [this](tcp::socket s) {
    auto c = std::make_shared<connection>(*this, std::move(s));
    // Over the limit the connection is closed before it joins conns or starts a read, so nothing
    // needs undoing.
    if (conns.size() >= cfg.maxClients) {
      c->Close();
      return;
    }
    conns.push_back(c);
    // The timer holds only a weak reference, so a waiting timeout does not keep a finished
    // connection alive.
    std::weak_ptr<connection> weak = c;
    c->timer.expires_after(cfg.headTimeout);
    c->timer.async_wait([this, weak](const asio::error_code& te) {
      auto cl = weak.lock();
      // Checking `head` matters besides the error code: a timer that had already expired when it
      // was cancelled still calls back without an error, perhaps after the head was completed.
      if (!te && cl && !cl->closed && cl->head) {
        ++totals.badRequests;
        remove(cl.get(), "no request within the time allowed");
      }
    });
    read(c);
  });
}

// Keeps one read outstanding per connection, as buf is shared by all its reads; the data must be
// dealt with before the next one is started. The handler's shared_ptr keeps buf alive.
void Caster::impl::read(const std::shared_ptr<connection>& c) {
  c->sock.async_read_some(asio::buffer(c->buf), [this, c](const asio::error_code& ec, std::size_t n) {
    if (c->closed) return;
    if (ec) {
      remove(c.get(), ec == asio::error::eof ? "closed by the peer" : LowerFirst(ec.message()));
      return;
    }
    std::span<const std::uint8_t> data(c->buf.data(), n);
    if (c->head) {
      const std::size_t used = c->head->Feed(data);
      if (c->head->Err()) {
        c->head.reset();
        ++totals.badRequests;
        replyAndClose(c, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
        return;
      }
      if (!c->head->Done()) {
        read(c);
        return;
      }
      // Cancelled before onHead, since a source sets this same timer again there for its silence.
      // Bytes after the head already belong to the stream: of a 300-byte read whose head took 180,
      // the last 120 are passed on.
      c->timer.cancel();
      onHead(c, data.subspan(used));
      if (c->closed || c->role == connection::roleKind::kDone) return;
    } else if (c->role == connection::roleKind::kSource) {
      onSourceData(*c, data);
      if (c->closed) return;
    }
    // Whatever a rover sends (GGA) is read and let go.
    read(c);
  });
}

void Caster::impl::onHead(const std::shared_ptr<connection>& c, std::span<const std::uint8_t> rest) {
  auto parsed = ntrip::ParseRequest(c->head->Lines());
  const ntrip::Request& req = parsed.first;
  const errs::Error& err = parsed.second;
  // Ends the head stage, so later reads go by role and a late head timeout does nothing.
  c->head.reset();
  const int rev = err ? 1 : req.revision;
  if (err) {
    ++totals.badRequests;
    replyAndClose(c, "ERROR - Bad Request\r\n");
    return;
  }
  if (req.method != ntrip::Method::kGet) {
    if (!cfg.uploads) {
      ++totals.badRequests;
      // This caster serves its own stream; it takes no upload.
      replyAndClose(c, rev == 2 ? "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n"
                                : "ERROR - Bad Request\r\n");
      return;
    }
    // A SOURCE request has its password in the request itself and no user; a POST brings both in
    // its Basic authorisation.
    std::string user, password = req.secret;
    if (req.method == ntrip::Method::kPost) {
      auto basic = ntrip::BasicCredentials(req.headers);
      user = basic.first;
      password = basic.second;
    }
    if (!ntrip::ValidMount(req.mount)) {
      ++totals.badRequests;
      replyAndClose(c, ntrip::RefusalReply(rev, ntrip::Refusal::kBadMount));
      return;
    }
    // Checked before the mountpoint is looked up, so a wrong password gets the same reply whether
    // the name is free, taken or over the limit.
    if (cfg.credentials.source) {
      const std::string why = login(*c, "source", req.mount,
                                    [&] { return cfg.credentials.source(req.mount, user, password); });
      if (!why.empty()) {
        ++totals.refusedSources;
        event("", "upload to " + req.mount + " from " + peerOf(c->sock) + " refused: " + why);
        replyAndClose(c, ntrip::BadPasswordReply(rev));
        return;
      }
    }
    auto it = mounts.find(req.mount);
    // Only a new name counts against the limit. Names stay in the map after their source leaves,
    // so with all 256 in use a returning source is admitted while an unknown name is refused.
    if (it == mounts.end() && mounts.size() >= cfg.maxMounts) {
      ++totals.refusedSources;
      replyAndClose(c, ntrip::RefusalReply(rev, ntrip::Refusal::kTooMany));
      return;
    }
    if (it != mounts.end() && (it->second->source || it->second->st.local)) {
      ++totals.refusedSources;
      event("", "upload to " + req.mount + " from " + peerOf(c->sock) + " refused: the mountpoint is on air");
      replyAndClose(c, ntrip::RefusalReply(rev, ntrip::Refusal::kMountTaken));
      return;
    }
    if (it == mounts.end()) it = mounts.emplace(req.mount, std::make_unique<mountPoint>(io, req.mount, false)).first;
    mountPoint& m = *it->second;
    m.source = c.get();
    // A fresh cutter, so that bytes left from an earlier source are never joined to this one's.
    m.cutter = Cutter();
    ++m.st.sourceConnects;
    m.st.onAir = true;
    m.st.source = peerOf(c->sock) + " (revision " + std::to_string(rev) + ")";
    c->role = connection::roleKind::kSource;
    c->mount = &m;
    if (req.method == ntrip::Method::kPost && req.chunked) c->decoder = std::make_unique<ntrip::ChunkDecoder>();
    c->Push(std::make_shared<const std::string>(ntrip::UploadReply(rev)));
    showMount(m);
    // Must come before the leftover bytes are handled: it clears `heard`, which onSourceData then
    // sets. That call may also remove the connection, which read checks for afterwards.
    watchSilence(c);
    if (!rest.empty()) onSourceData(*c, rest);
    return;
  }
  auto it = mounts.find(req.mount);
  if (req.mount.empty() || it == mounts.end() || (!it->second->source && !it->second->st.local)) {
    // No such mountpoint on air: the sourcetable says what there is.
    ++totals.tables;
    replyAndClose(c, ntrip::SourcetableReply(rev, table()));
    return;
  }
  // Asked only for a mountpoint on air, so the sourcetable is served without a password.
  if (cfg.credentials.rover) {
    const auto basic = ntrip::BasicCredentials(req.headers);
    const std::string &user = basic.first, &password = basic.second;
    std::string why = login(*c, "rover", user, [&] { return cfg.credentials.rover(user, password); });
    if (!why.empty()) {
      ++totals.refusedRovers;
      // Compares with the exact text login returns; changing it there would lose the fuller reason
      // here. Other reasons pass unchanged.
      if (why == "bad password") why = user.empty() ? "no user name" : "bad password for " + user;
      event(req.mount, "rover " + peerOf(c->sock) + " refused: " + why);
      replyAndClose(c, ntrip::BadPasswordReply(rev));
      return;
    }
  }
  mountPoint& m = *it->second;
  c->role = connection::roleKind::kRover;
  c->mount = &m;
  c->chunked = rev == 2;
  // Queued before the rover joins the list, so the reply goes out ahead of any stream data. A
  // batch already waiting holds whole units, so the rover still starts at a unit boundary.
  c->Push(std::make_shared<const std::string>(ntrip::DataReply(rev)));
  m.rovers.push_back(c);
  ++m.st.clientsSeen;
  showMount(m);
}

void Caster::impl::watchSilence(const std::shared_ptr<connection>& c) {
  // Reads only set a flag instead of resetting the timer. A source is thus let go after one to two
  // periods of silence: with 30 s, one last heard 1 s after the timer was set is passed at 30 s
  // and removed at 60 s.
  c->heard = false;
  c->timer.expires_after(cfg.sourceSilence);
  c->timer.async_wait([this, weak = std::weak_ptr<connection>(c)](const asio::error_code& ec) {
    auto cl = weak.lock();
    if (ec || !cl || cl->closed || cl->role != connection::roleKind::kSource) return;
    if (cl->heard) {
      watchSilence(cl);
      return;
    }
    remove(cl.get(), "silent for " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(cfg.sourceSilence).count()) +
                         " s");
  });
}

void Caster::impl::onSourceData(connection& c, std::span<const std::uint8_t> data) {
  mountPoint& m = *c.mount;
  if (c.decoder) {
    c.decoded.clear();
    // A decoding error ends the upload, and what this read had decoded is neither counted nor
    // passed on.
    if (errs::Error err = c.decoder->Feed(data, c.decoded)) {
      remove(&c, err.Message());
      return;
    }
    data = c.decoded;
  }
  m.st.bytes += data.size();
  c.heard = true;
  m.cutter.Feed(data, [&](const Unit& u) { take(m, u.bytes, u.type); });
  // Looked at after the cutter has been fed, so units that arrived along with the end of the
  // stream are taken first.
  if (c.decoder && c.decoder->Ended()) remove(&c, "the source ended its stream");
}

void Caster::impl::take(mountPoint& m, std::span<const std::uint8_t> unit, int type) {
  if (type != kOutside) {
    ++m.st.frames;
    m.info.OnFrame(unit, cfg.now());
  }
  // The frame is noted in `info` even with nobody listening, which keeps the sourcetable line
  // filled; only the batch is skipped, so it does not grow without rovers.
  if (m.rovers.empty()) return;
  m.batch.append(reinterpret_cast<const char*>(unit.data()), unit.size());
  scheduleFlush(m);
}

void Caster::impl::scheduleFlush(mountPoint& m) {
  // A batch that grew to a quarter of a rover's queue goes at once.
  if (m.batch.size() >= cfg.queueLimit / 4) {
    flush(m);
    return;
  }
  if (m.flushPending) return;
  m.flushPending = true;
  // A posted flush cannot be cancelled; if an early flush overtakes it, it finds the batch empty
  // and returns, or sends what has gathered since a little sooner.
  if (cfg.tick <= std::chrono::nanoseconds::zero()) {
    // After the handler that is reading: every unit of this read goes together.
    asio::post(io, [this, &m] { flush(m); });
    return;
  }
  // Set by the first unit of a batch and not pushed back by later ones, so no unit waits much
  // longer than one tick.
  m.tick.expires_after(cfg.tick);
  m.tick.async_wait([this, &m](const asio::error_code& ec) {
    if (!ec) flush(m);
  });
}

void Caster::impl::flush(mountPoint& m) {
  if (m.flushPending) {
    m.flushPending = false;
    m.tick.cancel();
  }
  if (m.batch.empty()) return;
  // One string is shared by every rover's queue, and the chunked form below is built once, when
  // the first rover that needs it is met. The moved-from batch is cleared because its content is
  // unspecified.
  const Text raw = std::make_shared<const std::string>(std::move(m.batch));
  m.batch.clear();
  Text chunk;
  bool changed = false, sent = false;
  for (auto it = m.rovers.begin(); it != m.rovers.end();) {
    connection& c = **it;
    if (c.chunked && !chunk) {
      chunk = std::make_shared<const std::string>(ntrip::Chunk({reinterpret_cast<const std::uint8_t*>(raw->data()),
                                                                raw->size()}));
    }
    const Text& t = c.chunked ? chunk : raw;
    // Counts the chunk framing too. At a limit of 65536, a rover with 60000 bytes waiting is
    // dropped by a batch of 6000, while one that lands exactly on the limit stays.
    if (c.queued + t->size() > cfg.queueLimit) {
      // Too slow: cut off, never fed the rest of a frame.
      ++m.st.slowDropped;
      m.st.missed += raw->size();
      event(m.st.mount, "rover " + peerOf(c.sock) + " dropped: fell behind by more than " +
                            std::to_string(cfg.queueLimit / 1024) + " KiB");
      // Unlinked here rather than through remove, which would erase from `rovers` and break this
      // loop's iterator. The entry in `rovers` goes last: it may hold the last reference, so `c`
      // must not be used after it.
      c.role = connection::roleKind::kDone;
      c.Close();
      conns.remove_if([&c](const auto& p) { return p.get() == &c; });
      it = m.rovers.erase(it);
      changed = true;
      continue;
    }
    // Does not change `rovers` under the loop, since a write's completion handler is not run from
    // inside the call that starts it.
    c.Push(t);
    sent = true;
    ++it;
  }
  // Counted once however many rovers took the batch.
  if (sent) m.st.sent += raw->size();
  if (changed) showMount(m);
}

void Caster::impl::replyAndClose(const std::shared_ptr<connection>& c, std::string text) {
  c->role = connection::roleKind::kDone;
  auto t = std::make_shared<std::string>(std::move(text));
  // Writes past the queue, so it may only be used before anything was pushed. The handler keeps
  // both the text and the connection until the write ends, and removes the connection whether it
  // succeeded or not.
  asio::async_write(c->sock, asio::buffer(*t), [this, c, t](const asio::error_code&, std::size_t) {
    if (!c->closed) remove(c.get(), "");
  });
}

void Caster::impl::remove(connection* c, const std::string& why) {
  // Noted first, as the role is overwritten before the mountpoint is dealt with.
  const bool wasSource = c->role == connection::roleKind::kSource, wasRover = c->role == connection::roleKind::kRover;
  mountPoint* m = c->mount;
  c->role = connection::roleKind::kDone;
  c->Close();
  auto keep = std::find_if(conns.begin(), conns.end(), [c](const auto& p) { return p.get() == c; });
  // Keeps the connection alive to the end of this function: conns may hold the last reference, and
  // `c` is still compared below.
  std::shared_ptr<connection> hold;
  if (keep != conns.end()) {
    hold = *keep;
    conns.erase(keep);
  }
  if (!m) return;
  if (wasSource && m->source == c) {
    // Whole units already taken still go; a frame the source left cut off does not.
    flush(*m);
    m->source = nullptr;
    m->st.onAir = false;
    m->cutter = Cutter();
    if (!why.empty() && !closing) event(m->st.mount, "source " + m->st.source + " gone: " + why);
    showMount(*m);
  } else if (wasRover) {
    std::erase_if(m->rovers, [c](const auto& p) { return p.get() == c; });
    if (!closing) showMount(*m);
  }
}

std::string Caster::impl::table() const {
  std::string t;
  for (const auto& [name, m] : mounts) {
    // Local mountpoints and those with a source are listed; one whose source has gone is left out
    // until it is fed again.
    if (m->source || m->st.local) t += m->info.STR(name, static_cast<bool>(cfg.credentials.rover)) + "\r\n";
  }
  return t;
}

// ---------------------------------------------------------------------------

Caster::Caster(std::unique_ptr<impl> i) : impl_(std::move(i)) {}

Caster::~Caster() { Close(); }

std::pair<std::unique_ptr<Caster>, errs::Error> Caster::Listen(CasterConfig cfg, asio::io_context* io) {
  auto i = std::make_unique<impl>(std::move(cfg), io);
  impl& c = *i;
  if (errs::Error err = c.acceptor.Listen(c.cfg.host, c.cfg.port, c.cfg.name.empty() ? "caster" : c.cfg.name)) {
    return {nullptr, err};
  }
  // Plain new, because the constructor is private and make_unique cannot reach it.
  return {std::unique_ptr<Caster>(new Caster(std::move(i))), errs::Error()};
}

void Caster::Start() { impl_->accept(); }

int Caster::Port() const { return impl_->acceptor.Port(); }

// Not held to maxMounts. Being local, it makes onHead refuse any upload under the same name.
void Caster::AddLocal(std::string_view mount) {
  impl& c = *impl_;
  auto m = std::make_unique<mountPoint>(c.io, std::string(mount), true);
  m->st.onAir = true;
  c.mounts[std::string(mount)] = std::move(m);
}

// The unit goes straight to the batch without a cutter, so it must be whole. Rovers are looked at
// after take, which may have flushed and dropped the last slow one.
bool Caster::Offer(std::string_view mount, std::span<const std::uint8_t> unit, int type) {
  auto it = impl_->mounts.find(mount);
  if (it == impl_->mounts.end()) return false;
  impl_->take(*it->second, unit, type);
  return !it->second->rovers.empty();
}

void Caster::Close() {
  impl& c = *impl_;
  // Makes a second call do nothing, as happens when Run has closed and the destructor follows.
  if (c.closing) return;
  c.closing = true;
  asio::error_code ec;
  c.acceptor.Close();
  // Flushed while the rovers are still connected, so waiting units get a last chance to go out and
  // flush can still drop rovers from conns before the loop below walks it.
  for (auto& [name, m] : c.mounts) {
    c.flush(*m);
    m->tick.cancel();
  }
  for (auto& conn : c.conns) {
    // A revision-2 rover that has all it was sent gets the last chunk, so it
    // reads the end of the run as an end, not as a connection cut.
    if (conn->role == connection::roleKind::kRover && conn->chunked && conn->queue.empty() && !conn->closed) {
      // Non-blocking, so a full send buffer cannot hold up the shutdown; a failure is ignored. The
      // empty queue also means no write is in progress that this one could cut into.
      conn->sock.non_blocking(true, ec);
      asio::write(conn->sock, asio::buffer(ntrip::Chunk({})), ec);
    }
    conn->Close();
  }
  c.conns.clear();
  // The mountpoints hold their own references to rovers and a bare pointer to the source, so both
  // are dropped along with conns.
  for (auto& [name, m] : c.mounts) {
    m->rovers.clear();
    m->source = nullptr;
    m->st.clients = 0;
  }
}

void Caster::Run(const std::function<bool()>& stop) {
  impl& c = *impl_;
  // On a shared context the owner runs the loop, so this returns without starting or closing
  // anything.
  if (!c.own) return;
  Start();
  RunUntil(c.io, stop);
  Close();
}

CasterStats Caster::Stats() const {
  CasterStats s = impl_->totals;
  for (const auto& [name, m] : impl_->mounts) {
    // Works on a copy: types and the sourcetable line are made up at each call and not stored in
    // the mountpoint.
    MountStats ms = m->st;
    ms.types = m->info.Types();
    ms.str = m->info.STR(name, static_cast<bool>(impl_->cfg.credentials.rover));
    s.mounts.push_back(ms);
  }
  return s;
}

int Caster::Clients() const {
  int n = 0;
  for (const auto& [name, m] : impl_->mounts) n += static_cast<int>(m->rovers.size());
  return n;
}

std::size_t Caster::Pending() const {
  std::size_t n = 0;
  for (const auto& [name, m] : impl_->mounts) {
    // The batch counts once, each rover's queue in full, so a block shared by three rovers counts
    // three times once it has been fanned out.
    n += m->batch.size();
    for (const auto& c : m->rovers) n += c->queued;
  }
  return n;
}

}  // namespace relay
