/*
 * Copies one incoming byte stream to any number of destinations on a single asio loop. Source
 * bytes enter at Relay::impl::OnSource, are cut into units, filtered by type and offered as one
 * shared piece to every destination, which takes it or counts it as missed rather than hold up the
 * others. Relay::New builds and opens the endpoints; Run starts them and returns when told to
 * stop, or when the source has ended and its last bytes are out. Feed, SourceEnded and SourceState
 * post into the loop, so the endpoints keep their state without locks. A lost outgoing connection
 * is tried again later, and a generation number keeps callbacks of the old connection away from
 * the new one.
 */
#include "internal/relay/relay.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <ostream>
#include <span>

#include "internal/ntrip/chunked.h"
#include "internal/ntrip/head.h"
#include "internal/ntrip/request.h"
#include "internal/ntrip/sourcetable.h"
#include "internal/relay/acceptor.h"
#include "internal/relay/backoff.h"
#include "internal/relay/caster.h"
#include "internal/relay/units.h"
#include "internal/text/format.h"

namespace relay {

namespace {

using asio::ip::tcp;
using Text = std::shared_ptr<const std::string>;

// A sourcetable body read to list a caster's mountpoints is cut here.
constexpr std::size_t kMaxTable = 256 * 1024;
// Clients a listener keeps at once (rovers, and those still sending their
// request); more are closed as they come.
constexpr std::size_t kMaxClients = 4096;

std::string lowerFirst(std::string s) { return LowerFirst(std::move(s)); }

std::string secondsText(Clock::duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(500)).count();
  return std::to_string(std::max<long long>(0, s)) + " s";
}

// One unit for every destination: the bytes, and their chunked form made
// once for all who need it.
struct piece {
  Text raw;
  // Mutable because destinations get the piece as const; Chunked fills it for the first one that
  // asks.
  mutable Text chunked;
  int type = kOutside;
  // Filled without a lock, as pieces are delivered from the loop only. The reference lasts as long
  // as the piece, so a queue keeps a copy of the pointer, not the reference.
  const Text& Chunked() const {
    if (!chunked) {
      chunked = std::make_shared<const std::string>(ntrip::Chunk({reinterpret_cast<const std::uint8_t*>(raw->data()),
                                                                  raw->size()}));
    }
    return chunked;
  }
};

// An endpoint as given, but a password in it left out: the text of a
// refusal must not show what it refuses.
std::string withoutPassword(std::string_view text) {
  const std::size_t scheme = text.find("://");
  if (scheme == std::string_view::npos) return std::string(text);
  const std::size_t at = text.find('@', scheme + 3), slash = text.find('/', scheme + 3);
  // An @ after the first slash belongs to the path, not to a login, so there is nothing to leave
  // out.
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at)) return std::string(text);
  const std::size_t colon = text.find(':', scheme + 3);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  return std::string(text.substr(0, colon)) + std::string(text.substr(at));
}

// What waits in a queue, up to a bound, as one gathered write: a rover that
// gets the units of an epoch costs one system call, not one per frame.
// Returns how many units it holds.
std::size_t gather(const std::deque<Text>& queue, std::vector<asio::const_buffer>& out) {
  // Bounds the buffers of one write. What is queued beyond 64 units goes with the next write.
  constexpr std::size_t kMaxGather = 64;
  out.clear();
  // The buffers point into the queued strings without copying, so the caller must leave these
  // entries in the queue until its write has finished.
  for (std::size_t i = 0; i < queue.size() && i < kMaxGather; ++i) out.push_back(asio::buffer(*queue[i]));
  return out.size();
}

}  // namespace

std::string EndpointName::Shown() const {
  switch (kind) {
    case Kind::kStdio:
      return "-";
    case Kind::kTCPClient:
      return "tcp://" + host + ":" + std::to_string(port);
    case Kind::kTCPServer:
      return "tcp://" + host + ":" + std::to_string(port);
    case Kind::kNTRIPClient:
    case Kind::kNTRIPServer:
    case Kind::kCaster: {
      // Rebuilt from the parsed parts, none of which is a password, so the result can be used as
      // the endpoint's name in events.
      ntrip::URL u{kind == Kind::kNTRIPClient   ? "ntrip"
                   : kind == Kind::kNTRIPServer ? "ntrips"
                                                : "ntripc",
                   user, host, port, mount};
      return u.Shown();
    }
    case Kind::kFile:
    // For a file, text is the name or pattern without its "file:" prefix, as ParseEndpoint cut
    // that off.
    case Kind::kExternal:
      return text;
  }
  return text;
}

// Decides the kind from the form of the text and, by source, whether that kind may stand on this
// side. On an error the name returned may be half filled and must not be used.
std::pair<EndpointName, errs::Error> ParseEndpoint(std::string_view text, bool source) {
  EndpointName s;
  s.text = text;
  // Every refusal goes through here, so no message can quote a password that was in the endpoint.
  const auto fail = [&](const std::string& why) {
    return std::pair{s, errs::Error::New(withoutPassword(text) + ": " + why)};
  };
  if (text == "-") {
    s.kind = Kind::kStdio;
    return {s, {}};
  }
  if (text.starts_with("file:")) {
    if (source) return fail("a file is a destination only (give it as -to)");
    s.kind = Kind::kFile;
    s.text = text.substr(5);
    if (s.text.empty()) return fail("no file name after file:");
    return {s, {}};
  }
  if (text.starts_with("tcp://")) {
    std::string_view rest = text.substr(6);
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // The last colon starts the port. Any colon left in the host is refused below, so an IPv6
    // address such as ::1 is not accepted in this form.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return fail("give the port: tcp://HOST:PORT or tcp://:PORT");
    s.host = rest.substr(0, colon);
    const std::string_view port = rest.substr(colon + 1);
    int n = 0;
    // At most five digits keeps n at 99999 or below, so the sum cannot overflow before the range
    // is checked.
    if (port.empty() || port.size() > 5) return fail("malformed port");
    for (const char c : port) {
      if (c < '0' || c > '9') return fail("malformed port");
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return fail("port out of range (1 to 65535)");
    for (const char c : s.host) {
      // The cast keeps bytes from 0x80 up from being negative where char is signed; otherwise they
      // would count as control characters.
      if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@' || c == ':') return fail("malformed host");
    }
    s.port = n;
    s.kind = s.host.empty() ? Kind::kTCPServer : Kind::kTCPClient;
    return {s, {}};
  }
  if (text.starts_with("ntrip://") || text.starts_with("ntrips://") || text.starts_with("ntripc://")) {
    auto [u, err] = ntrip::ParseURL(text);
    if (err) return fail(err.Message());
    s.host = u.host;
    s.port = u.port;
    s.user = u.user;
    s.mount = u.mount;
    if (u.scheme == "ntrip") {
      if (!source) return fail("ntrip:// reads from a caster: give it as -from (ntrips:// uploads to one)");
      s.kind = Kind::kNTRIPClient;
    } else if (u.scheme == "ntrips") {
      if (source) return fail("ntrips:// uploads to a caster: give it as -to (ntrip:// reads from one)");
      s.kind = Kind::kNTRIPServer;
    } else {
      if (source) return fail("ntripc:// serves the stream: give it as -to (ntrip:// reads from a caster)");
      s.kind = Kind::kCaster;
    }
    return {s, {}};
  }
  // A serial port behind a device server's COM port control is a device as
  // a local one is: the command opens it (raw tcp:// is read here itself).
  if (text.find("://") != std::string_view::npos && !text.starts_with("rfc2217://")) {
    return fail("unknown endpoint (see orvtool relay -h)");
  }
  s.kind = Kind::kExternal;
  return {s, {}};
}

// Fills in the time in UTC, so names do not jump with summer time: "%H%M" at five past seven gives
// "0705". "%%" gives one percent sign; an unknown letter is kept with its sign, as is a single
// sign at the end.
std::string ExpandPattern(std::string_view pattern, std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#if defined(_WIN32)
  // The two platforms take the arguments in opposite order. Both fill the caller's tm instead of a
  // shared one.
  gmtime_s(&tm, &tt);
#else
  gmtime_r(&tt, &tm);
#endif
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    switch (pattern[++i]) {
      case 'Y':
        // tm counts years from 1900 and months from 0, hence the additions here and for the month.
        out += text::Sprintf("%04d", tm.tm_year + 1900);
        break;
      case 'm':
        out += text::Sprintf("%02d", tm.tm_mon + 1);
        break;
      case 'd':
        out += text::Sprintf("%02d", tm.tm_mday);
        break;
      case 'H':
        out += text::Sprintf("%02d", tm.tm_hour);
        break;
      case 'M':
        out += text::Sprintf("%02d", tm.tm_min);
        break;
      case '%':
        out += '%';
        break;
      default:
        out += '%';
        out += pattern[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------

class endpoint;

// What all endpoints share. They keep a reference to it, so it must stay at one address for as
// long as they live.
struct Relay::impl {
  Config cfg;
  // Declared before the endpoints and so destroyed after them, since their sockets and timers
  // belong to it.
  asio::io_context io;
  std::unique_ptr<endpoint> source;
  std::vector<std::unique_ptr<endpoint>> dests;
  Cutter cutter;
  ntrip::StreamInfo info;
  errs::Error ended;
  bool finished = false;

  // Reports a state only when it changes. Callers may therefore set the same state for every unit,
  // as externalDest does with "writing", and cause a single event.
  void Event(EndpointStats& st, const std::string& state) {
    if (st.state == state) return;
    st.state = state;
    if (cfg.event) cfg.event(st.name + ": " + state);
  }
  void OnSource(std::span<const std::uint8_t> data);
  void Deliver(const Unit& u, Clock::time_point t);
  // The source has ended: what it sent still goes out, then Run returns.
  void Finish(errs::Error why);
  // Meaningful only once finished is set; Run measures from it how long the destinations may still
  // take.
  Clock::time_point finishedAt;
  // Without a jitter function the backoff gets the fixed value 0.5, so nothing random enters the
  // waits.
  double Jitter() const { return cfg.jitter ? cfg.jitter() : 0.5; }
};

class endpoint {
 public:
  // The backoff keeps a reference to r for its jitter, which is another reason why the impl must
  // outlive the endpoint.
  endpoint(Relay::impl& r, const EndpointName& ep, bool source)
      : r_(r), spec_(ep), backoff_([&r] { return r.Jitter(); }, r.cfg.spacing) {
    st_.name = ep.Shown();
    st_.source = source;
  }
  virtual ~endpoint() = default;
  virtual errs::Error Open() { return {}; }
  virtual void Start() {}
  // Takes one unit; false when it was missed.
  virtual bool Deliver(const piece&) { return false; }
  // Has to bear a second call: Run closes the endpoints when it ends, and the relay's destructor
  // closes them again.
  virtual void Close() {}
  // Bytes taken and not yet handed to the system.
  virtual std::size_t Pending() const { return 0; }
  // Brings St() up to date with what the endpoint counts elsewhere.
  virtual void Sync() {}
  EndpointStats& St() { return st_; }

 protected:
  void state(const std::string& s) { r_.Event(st_, s); }

  // Waits until Backoff says, showing why. retry: what to run then.
  void retryLater(const std::string& why, bool refused, std::optional<Clock::time_point> up,
                  std::function<void()> retry) {
    // Without reconnects a lost source ends the whole relay with this reason. A lost destination
    // only shows it and stays down, while the others go on.
    if (r_.cfg.noReconnect) {
      state(why);
      if (st_.source) r_.Finish(errs::Error::New(st_.name + ": " + why));
      return;
    }
    const Clock::time_point now = r_.cfg.now();
    // A refusal and a failure are spaced by different rules; for a failure the backoff is also
    // told since when the connection had been up, if it was.
    const Clock::time_point at = refused ? backoff_.Refused(now) : backoff_.Failed(now, up);
    state("retry in " + secondsText(at - now) + ": " + why);
    // Setting a new time cancels a wait still pending, whose handler then sees an error and does
    // not retry. One endpoint thus has one retry waiting, not several.
    timer_.expires_after(at - now);
    timer_.async_wait([retry = std::move(retry)](const asio::error_code& ec) {
      if (!ec) retry();
    });
  }

  // Comes before timer_ because members are initialised in this order and the timer needs r_.io.
  Relay::impl& r_;
  EndpointName spec_;
  EndpointStats st_;
  Backoff backoff_;
  asio::steady_timer timer_{r_.io};
};

// ---------------------------------------------------------------------------
// A connection of ours to a peer (tcp://HOST:PORT, ntrip://, ntrips://):
// connect, optionally a request and the reply's head, then the stream.

class outgoing : public endpoint {
 public:
  outgoing(Relay::impl& r, const EndpointName& ep, bool source) : endpoint(r, ep, source) {}

  void Start() override { attempt(); }
  // For the end of the relay only: it leaves generation_ as it was and plans no retry. To end one
  // connection and go on with another, use drop.
  void Close() override {
    asio::error_code ec;
    sock_.close(ec);
    timer_.cancel();
    headTimer_.cancel();
  }

  // Includes the bytes of a write under way, which are taken off only when it completes, so Run
  // does not take them for sent.
  std::size_t Pending() const override { return queued_; }
  bool Deliver(const piece& p) override {
    // Units that come while there is no connection, or before the reply is accepted, are missed
    // and not saved up: the peer gets live data when it is back, not a backlog.
    if (!ready_ || st_.source) {
      st_.missed += p.raw->size();
      return false;
    }
    const Text& t = chunked_ ? p.Chunked() : p.raw;
    // A unit goes in whole or not at all, so a full queue never leaves the peer a cut frame. The
    // limit counts bytes as sent, chunk framing included, while bytes and missed count the stream
    // itself: a 100-byte unit sent as a chunk takes somewhat more than 100 of the limit but adds
    // 100 to bytes.
    if (queued_ + t->size() > r_.cfg.queueLimit) {
      st_.missed += p.raw->size();
      return false;
    }
    queue_.push_back(t);
    queued_ += t->size();
    st_.bytes += p.raw->size();
    // One write at a time: while one runs, its completion handler sees the queue and sends the
    // rest.
    if (!writing_) writeNext();
    return true;
  }

 protected:
  // The request to send once connected, and whether a reply head follows.
  virtual std::string request() { return {}; }
  virtual bool expectsHead() { return false; }
  // The reply's head has come; false ends this connection (why already said).
  virtual bool onHead(const ntrip::Response&) { return true; }
  // Bytes of the stream, after the head.
  virtual void onData(std::span<const std::uint8_t> data) {
    // What the peer of a destination sends back is dropped here; it is read so that its closing is
    // noticed.
    if (!st_.source) return;
    if (decoder_) {
      decoded_.clear();
      if (errs::Error err = decoder_->Feed(data, decoded_)) {
        drop(err.Message(), false);
        return;
      }
      // Passed on before the end is looked at, so data that came in the same read as the last
      // chunk is not lost.
      r_.OnSource(decoded_);
      if (decoder_->Ended()) drop("the caster ended the stream", false);
      return;
    }
    r_.OnSource(data);
  }

  // Ends this connection and tries again later.
  void drop(const std::string& why, bool refused) {
    asio::error_code ec;
    sock_.close(ec);
    headTimer_.cancel();
    // The front unit may have been sent in part, and its rest would be noise to the next
    // connection, so the queue starts empty and the next connection begins with a whole unit.
    queue_.clear();
    queued_ = 0;
    writing_ = false;
    ready_ = false;
    // Makes the callbacks that closing the socket aborts stale, so they do not drop a second time.
    // It also tells read, if the drop came from within onData, that its connection is gone.
    ++generation_;
    retryLater(why, refused, up_, [this] { attempt(); });
    // Forgotten after it was handed over, so that a following attempt that never connects does not
    // count as one that was up.
    up_.reset();
  }

  void becomeReady() {
    ready_ = true;
    // Concerns only the message when the peer closes: after a reply it says whether data ever
    // came, while a plain connection has no reply to speak of and so starts as true.
    dataSeen_ = !expectsHead();
    up_ = r_.cfg.now();
    state("connected");
  }

  // The peer closed the stream; true when that was handled.
  virtual bool onEnd() { return false; }

  // Set while the incoming stream is chunked; when it is null the bytes are passed on as they
  // come.
  std::unique_ptr<ntrip::ChunkDecoder> decoder_;
  bool chunked_ = false;  // what we send goes as chunks
  // Changes with every connection: a callback of an earlier one is stale.
  unsigned generation() const { return generation_; }

 private:
  void attempt() {
    backoff_.Attempted(r_.cfg.now());
    // Counts attempts, including those that fail to resolve or connect.
    ++st_.connects;
    state("connecting");
    // Each callback of this attempt carries this number and gives up once generation_ has moved
    // on.
    const unsigned gen = ++generation_;
    resolver_.async_resolve(spec_.host, std::to_string(spec_.port),
                            [this, gen](const asio::error_code& ec, tcp::resolver::results_type res) {
                              if (gen != generation_) return;
                              if (ec) {
                                drop("cannot resolve " + spec_.host + ": " + lowerFirst(ec.message()), false);
                                return;
                              }
                              // Tries the resolved addresses one after another and reports an
                              // error only when none of them connects.
                              asio::async_connect(sock_, res,
                                                  [this, gen](const asio::error_code& ec2, const tcp::endpoint&) {
                                                    if (gen != generation_) return;
                                                    if (ec2) {
                                                      drop(lowerFirst(ec2.message()), false);
                                                      return;
                                                    }
                                                    connected(gen);
                                                  });
                            });
  }

  void connected(unsigned gen) {
    asio::error_code ec;
    // Sends small frames at once instead of letting the system hold them back to fill a packet.
    // Failing to set it does no harm, so the error is not looked at.
    sock_.set_option(tcp::no_delay(true), ec);
    head_.emplace(ntrip::HeadReader::Kind::kResponse);
    const std::string req = request();
    if (!req.empty()) {
      // The write goes on after this function returns, so the handler holds the text until it is
      // done.
      auto text = std::make_shared<std::string>(req);
      asio::async_write(sock_, asio::buffer(*text), [this, gen, text](const asio::error_code& ec2, std::size_t) {
        if (gen != generation_) return;
        if (ec2) drop(lowerFirst(ec2.message()), false);
      });
    }
    if (expectsHead()) {
      headTimer_.expires_after(r_.cfg.headTimeout);
      headTimer_.async_wait([this, gen](const asio::error_code& e) {
        // Checks head_ too, because the timer may already have expired when the reply's last bytes
        // are handled; cancelling it is then too late to stop this callback.
        if (!e && gen == generation_ && head_) drop("no reply within " + secondsText(r_.cfg.headTimeout), false);
      });
    } else {
      // An empty head_ makes read treat the very first bytes as stream data.
      head_.reset();
      becomeReady();
    }
    // Started for destinations as well, since a pending read is how a peer's close or its reply is
    // noticed.
    read(gen);
  }

  void read(unsigned gen) {
    sock_.async_read_some(asio::buffer(buf_), [this, gen](const asio::error_code& ec, std::size_t n) {
      // Comes before anything else: after a drop, the buffers and flags already belong to the next
      // connection.
      if (gen != generation_) return;
      if (ec) {
        if (head_) {
          drop(ec == asio::error::eof ? "the peer closed the connection before its reply" : lowerFirst(ec.message()),
               false);
        } else {
          // A sourcetable that ends with the close rather than its end marker is settled in onEnd,
          // which does the drop itself.
          if (ec == asio::error::eof && onEnd()) return;
          drop(ec != asio::error::eof ? lowerFirst(ec.message())
               : dataSeen_            ? "the peer closed the connection"
                                      : "the peer closed the connection after its reply, before any data",
               false);
        }
        return;
      }
      std::span<const std::uint8_t> data(buf_.data(), n);
      if (head_) {
        // The end of the head and the first stream bytes can come in one read. With 512 bytes read
        // and 60 of them used by the head, the other 452 go on to onData below.
        const std::size_t used = head_->Feed(data);
        if (head_->Err()) {
          drop("bad reply: " + head_->Err().Message(), false);
          return;
        }
        if (!head_->Done()) {
          read(gen);
          return;
        }
        headTimer_.cancel();
        auto [resp, err] = ntrip::ParseResponse(head_->Lines());
        // From here on an empty head_ means the reply has been taken; later reads go straight to
        // the stream and the head timer's callback does nothing.
        head_.reset();
        if (err) {
          drop("bad reply: " + err.Message(), false);
          return;
        }
        // False means that onHead has already dropped the connection, so no further read may be
        // started.
        if (!onHead(resp)) return;
        data = data.subspan(used);
      }
      if (!data.empty()) {
        dataSeen_ = true;
        onData(data);
        // onData may have dropped the connection, on a bad chunk for instance; reading on would
        // use a socket that is closed or already serves the next attempt.
        if (gen != generation_) return;
      }
      read(gen);
    });
  }

  // Needs a queue that is not empty and no write under way. It sends what gather takes and starts
  // itself again while more is waiting.
  void writeNext() {
    const unsigned gen = generation_;
    writing_ = true;
    const std::size_t n = gather(queue_, buffers_);
    asio::async_write(sock_, buffers_, [this, gen, n](const asio::error_code& ec, std::size_t) {
      // After a drop the queue was emptied and may hold other units by now, so taking n off its
      // front would remove the wrong ones.
      if (gen != generation_) return;
      writing_ = false;
      if (ec) {
        drop(lowerFirst(ec.message()), false);
        return;
      }
      // Only the n units of this write are removed; those queued behind them while it ran stay for
      // the next one.
      for (std::size_t i = 0; i < n; ++i) {
        queued_ -= queue_.front()->size();
        queue_.pop_front();
      }
      if (!queue_.empty()) writeNext();
    });
  }

 protected:
  tcp::socket sock_{r_.io};
  // Holds a value just from connecting until the reply's head is complete, and several callbacks
  // read that as "still waiting for the reply".
  std::optional<ntrip::HeadReader> head_;

 private:
  tcp::resolver resolver_{r_.io};
  asio::steady_timer headTimer_{r_.io};
  std::array<std::uint8_t, 16384> buf_{};
  std::vector<std::uint8_t> decoded_;
  std::deque<Text> queue_;
  std::vector<asio::const_buffer> buffers_;
  // The sum of the sizes in queue_, changed wherever the queue is, as the limit and Pending depend
  // on it.
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool ready_ = false;
  bool dataSeen_ = false;
  unsigned generation_ = 0;
  // Since when this connection has been usable; empty while it is not, so the backoff can tell a
  // connection lost from one never made.
  std::optional<Clock::time_point> up_;
};

// Reads one mountpoint of a caster. The reply decides what follows: stream data goes to the relay,
// a sourcetable is collected to say which mountpoints exist, and anything else drops the
// connection.
class ntripClient : public outgoing {
 public:
  using outgoing::outgoing;

 protected:
  std::string request() override {
    return ntrip::ClientRequest({.revision = r_.cfg.revision,
                                 .host = spec_.host,
                                 .port = spec_.port,
                                 .mount = spec_.mount,
                                 .user = spec_.user,
                                 .password = r_.cfg.password,
                                 .agent = r_.cfg.agent});
  }
  bool expectsHead() override { return true; }
  void Close() override {
    ggaTimer_.cancel();
    outgoing::Close();
  }
  bool onHead(const ntrip::Response& resp) override {
    // Both may be left from an earlier connection and would make this one's data be taken for a
    // table or for chunks.
    table_.reset();
    decoder_.reset();
    switch (resp.reply) {
      case ntrip::Reply::kData:
        if (resp.chunked) decoder_ = std::make_unique<ntrip::ChunkDecoder>();
        becomeReady();
        ggaWriting_ = false;  // a write of an earlier connection is not waited for
        sendGGA(generation());
        return true;
      case ntrip::Reply::kSourcetable:
        // The caster has no such mountpoint: its table says what it has.
        table_.emplace();
        return true;
      case ntrip::Reply::kBadPassword:
        // The true passed with this drop marks it as a refusal, which the backoff spaces
        // differently from a lost line.
        drop(spec_.user.empty() ? "caster: login refused (it needs a user name: ntrip://USER@HOST/MOUNT)"
                                : "caster: login refused for " + spec_.user,
             true);
        return false;
      case ntrip::Reply::kNotFound:
        drop("caster: mountpoint " + spec_.mount + " not found", true);
        return false;
      case ntrip::Reply::kOther:
        break;
    }
    // An unexpected answer counts as an ordinary failure, not as a refusal.
    drop("caster answered " + std::to_string(resp.status) + (resp.reason.empty() ? "" : " " + resp.reason), false);
    return false;
  }
  void onData(std::span<const std::uint8_t> data) override {
    if (!table_) {
      outgoing::onData(data);
      return;
    }
    table_->append(data.begin(), data.end());
    // Stops at the end marker or when the text grows past the limit, so a peer that never ends its
    // table cannot fill the memory.
    if (table_->find("ENDSOURCETABLE") != std::string::npos || table_->size() > kMaxTable) notFound();
  }
  bool onEnd() override {
    // Without a table this is an ordinary close, and read reports it.
    if (!table_) return false;
    notFound();
    return true;
  }

 private:
  void notFound() {
    std::vector<std::string> mounts;
    std::size_t at = 0;
    while (at < table_->size()) {
      std::size_t end = table_->find('\n', at);
      // The last line may lack its newline, for example when the table was cut.
      if (end == std::string::npos) end = table_->size();
      const std::string line = table_->substr(at, end - at);
      at = end + 1;
      if (line.starts_with("STR;")) {
        // In "STR;BASE1;BASE1;RTCM 3" the next semicolon after position 4 is at 9, so 5 characters
        // are taken: BASE1. With no further semicolon the rest of the line is taken, and the next
        // check decides.
        const std::string name = line.substr(4, line.find(';', 4) - 4);
        // The name comes from the peer and ends up in an event, so only well-formed names are
        // taken, and at most 10 to keep the message short.
        if (ntrip::ValidMount(name) && mounts.size() < 10) mounts.push_back(name);
      }
    }
    std::string lists;
    for (const std::string& m : mounts) lists += (lists.empty() ? "" : ", ") + m;
    // Emptied before the drop, so that nothing of this table is left when the next attempt starts.
    table_.reset();
    drop("caster: mountpoint " + spec_.mount + " not found; " + (lists.empty() ? "it lists none" : "it lists " + lists),
         true);
  }

  // The rover's position, now and every ggaEvery while this connection
  // lasts; until the rover has told one, it is looked for each second.
  void sendGGA(unsigned gen) {
    // The chain of timers ends here once the connection it was started for is gone; the next
    // connection starts its own.
    if (!r_.cfg.gga || gen != generation()) return;
    std::string line = r_.cfg.gga();
    const bool have = !line.empty();
    // Two writes running on one socket could mix their bytes, so a position is skipped while the
    // last one is still being sent.
    if (have && !ggaWriting_) {
      ggaWriting_ = true;
      auto text = std::make_shared<std::string>(std::move(line));
      asio::async_write(sock_, asio::buffer(*text), [this, gen, text](const asio::error_code& ec, std::size_t) {
        if (gen != generation()) return;
        ggaWriting_ = false;
        if (ec) {
          drop(lowerFirst(ec.message()), false);
          return;
        }
        // Counts positions written to the socket without an error, not those merely begun.
        ++st_.ggaSent;
      });
    }
    const auto wait = have ? std::chrono::duration_cast<Clock::duration>(r_.cfg.ggaEvery)
                           : std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1));
    ggaTimer_.expires_after(wait);
    ggaTimer_.async_wait([this, gen](const asio::error_code& ec) {
      if (!ec) sendGGA(gen);
    });
  }

  // Holds a value only while a sourcetable is being read in place of a stream; onData and onEnd go
  // by that.
  std::optional<std::string> table_;
  asio::steady_timer ggaTimer_{r_.io};
  bool ggaWriting_ = false;
};

// Uploads the stream to a caster. Units are missed until the caster has accepted the request,
// because ready_ is set only in onHead.
class ntripServer : public outgoing {
 public:
  using outgoing::outgoing;

 protected:
  std::string request() override {
    // Runs once per connection, so the form of an earlier upload is cleared before the new reply
    // sets it.
    chunked_ = false;
    return ntrip::ServerRequest({.revision = r_.cfg.revision,
                                 .host = spec_.host,
                                 .port = spec_.port,
                                 .mount = spec_.mount,
                                 .user = spec_.user,
                                 .password = r_.cfg.password,
                                 .agent = r_.cfg.agent});
  }
  bool expectsHead() override { return true; }
  bool onHead(const ntrip::Response& resp) override {
    if (resp.reply == ntrip::Reply::kData) {
      // Follows the revision configured for the request, not the one the caster answers in.
      chunked_ = r_.cfg.revision == 2;
      becomeReady();
      return true;
    }
    if (resp.reply == ntrip::Reply::kBadPassword) {
      drop("caster: upload refused (bad password" + std::string(spec_.user.empty() ? "" : " for " + spec_.user) + ")",
           true);
    } else if (resp.reply == ntrip::Reply::kNotFound) {
      drop("caster: mountpoint " + spec_.mount + " not found", true);
    } else {
      // A revision 1 caster's unrecognised answer counts as a refusal. A status of 0 is left out,
      // so the text then begins with the caster's own reason.
      drop("caster answered " + (resp.status ? std::to_string(resp.status) + " " : std::string()) + resp.reason,
           resp.revision == 1);
    }
    return false;
  }
};

// ---------------------------------------------------------------------------
// What listens: tcp://:PORT (every client gets the stream; as a source, one
// client at a time is read).

class listener : public endpoint {
 public:
  listener(Relay::impl& r, const EndpointName& ep, bool source) : endpoint(r, ep, source) {}

  // Listening begins before the relay runs, so a port that is taken makes Relay::New fail instead
  // of showing up later as an event.
  errs::Error Open() override { return acceptor_.Listen(spec_.host, spec_.port, st_.name); }
  void Start() override {
    state("listening");
    accept();
  }
  void Close() override {
    acceptor_.Close();
    for (auto& c : clients_) c->Close();
    clients_.clear();
  }

  // Added up over all clients, so at the end Run waits for the slowest of them, within its time
  // limit.
  std::size_t Pending() const override {
    std::size_t n = 0;
    for (const auto& c : clients_) n += c->queued;
    return n;
  }
  // True when at least one client took the unit. Its bytes are counted once however many clients
  // got it: 200 bytes to three clients add 200. With no client connected nothing is counted as
  // missed.
  bool Deliver(const piece& p) override {
    if (st_.source || clients_.empty()) return false;
    bool sent = false;
    for (auto it = clients_.begin(); it != clients_.end();) {
      client& c = **it;
      if (!c.streaming) {
        ++it;
        continue;
      }
      const Text& t = p.raw;
      if (c.queued + t->size() > r_.cfg.queueLimit) {
        // Too slow: cut off, never fed the rest of a frame.
        ++st_.slowDropped;
        st_.missed += p.raw->size();
        c.Close();
        // erase gives the next client, so the loop must not step on again. clientCountChanged only
        // reads the list and leaves that iterator valid.
        it = clients_.erase(it);
        clientCountChanged();
        continue;
      }
      c.Push(t);
      sent = true;
      ++it;
    }
    if (sent) st_.bytes += p.raw->size();
    return sent;
  }

 private:
  // One connected client. Its pending reads and writes hold a shared pointer to it, so its buffers
  // and queue stay alive after the listener has taken it off the list.
  struct client : std::enable_shared_from_this<client> {
    client(listener& l, tcp::socket s) : owner(&l), sock(std::move(s)), timer(l.r_.io) {}
    // A plain pointer, good only while closed is false: the listener closes its clients before it
    // goes, and the write handler looks at closed before using it.
    listener* owner;
    tcp::socket sock;
    asio::steady_timer timer;
    std::array<std::uint8_t, 4096> buf{};
    std::deque<Text> queue;
    std::vector<asio::const_buffer> buffers;
    std::size_t queued = 0;
    bool writing = false;
    bool streaming = false;
    // Checked first in every callback, as operations aborted by Close still call their handlers.
    bool closed = false;

    void Push(const Text& t) {
      queue.push_back(t);
      queued += t->size();
      // A write that is running or already posted will pick up the new unit, so nothing more is
      // started. Three units cut from one read thus cause one post and one write of all three.
      if (writing) return;
      // Started once the units of this read are all queued, so they go together.
      writing = true;
      asio::post(sock.get_executor(), [self = shared_from_this()] {
        if (!self->closed) self->writeNext();
      });
    }
    // The pointer to itself keeps the queued strings alive until the write has finished, even if
    // the client is removed meanwhile.
    void writeNext() {
      auto self = shared_from_this();
      writing = true;
      const std::size_t n = gather(queue, buffers);
      asio::async_write(sock, buffers, [self, n](const asio::error_code& ec, std::size_t) {
        // A closed client has already been taken off the list, so neither its queue nor its owner
        // is touched.
        if (self->closed) return;
        self->writing = false;
        if (ec) {
          self->owner->remove(self.get());
          return;
        }
        for (std::size_t i = 0; i < n; ++i) {
          self->queued -= self->queue.front()->size();
          self->queue.pop_front();
        }
        if (!self->queue.empty()) self->writeNext();
      });
    }
    // Can be called again without harm: errors of a socket that is already closed go to ec and are
    // not looked at.
    void Close() {
      closed = true;
      asio::error_code ec;
      sock.shutdown(tcp::socket::shutdown_both, ec);
      sock.close(ec);
      timer.cancel();
    }
  };

  void accept() {
    acceptor_.Start(r_.cfg.queueLimit, [this](tcp::socket s) {
      auto c = std::make_shared<client>(*this, std::move(s));
      // Counts every connection that came, including those closed at once below.
      ++st_.clientsSeen;
      if (clients_.size() >= kMaxClients || (st_.source && !clients_.empty())) {
        c->Close();  // one client at a time feeds the relay
        return;
      }
      clients_.push_back(c);
      // Only a destination's clients are sent units; a source's client is read instead.
      c->streaming = !st_.source;
      clientCountChanged();
      // Also for clients that are only sent to, because an idle client's leaving shows up in the
      // read.
      read(c);
    });
  }

  void read(const std::shared_ptr<client>& c) {
    c->sock.async_read_some(asio::buffer(c->buf), [this, c](const asio::error_code& ec, std::size_t n) {
      if (c->closed) return;
      if (ec) {
        remove(c.get());
        return;
      }
      std::span<const std::uint8_t> data(c->buf.data(), n);
      // Only a source's client feeds the relay.
      if (st_.source && !data.empty()) {
        r_.OnSource(data);
      }
      // Whatever a client sends is read and let go.
      read(c);
    });
  }

  // The caller holds a shared pointer to c, so erasing it here does not free it under the caller.
  // A client no longer in the list is just closed again and the count stays.
  void remove(client* c) {
    c->Close();
    auto it = std::find_if(clients_.begin(), clients_.end(), [c](const auto& p) { return p.get() == c; });
    if (it != clients_.end()) {
      clients_.erase(it);
      clientCountChanged();
    }
  }

  void clientCountChanged() {
    int n = 0;
    // The condition covers both terms, as || binds tighter than ?:, so every client of a source
    // counts and a destination counts those being streamed to.
    for (const auto& c : clients_) n += c->streaming || st_.source ? 1 : 0;
    st_.clients = n;
    state(n == 0 ? "listening" : n == 1 ? "1 client" : std::to_string(n) + " clients");
  }

  Acceptor acceptor_{r_.io};
  std::list<std::shared_ptr<client>> clients_;
};

// ---------------------------------------------------------------------------
// ntripc://: the caster (caster.h) with one mountpoint, fed by the relay.

class casterDest : public endpoint {
 public:
  // False as the last argument because a caster endpoint is never the source.
  casterDest(Relay::impl& r, const EndpointName& ep) : endpoint(r, ep, false) {}

  errs::Error Open() override {
    CasterConfig cc;
    cc.host = spec_.host;
    cc.port = spec_.port;
    cc.name = st_.name;
    // The relay feeds the mountpoint through Offer, so uploads from outside are turned off.
    cc.uploads = false;
    cc.queueLimit = r_.cfg.queueLimit;
    cc.headTimeout = r_.cfg.headTimeout;
    cc.now = r_.cfg.now;
    // State texts go through state and are reported only on a change; single occurrences are
    // passed on each time and leave the endpoint's state as it was.
    cc.event = [this](std::string_view, const std::string& what, bool isState) {
      if (isState) {
        state(what);
      } else if (r_.cfg.event) {
        r_.cfg.event(st_.name + ": " + what);
      }
    };
    // Given the relay's own io, the caster works in the same loop, so Offer and the events need no
    // lock.
    auto [c, err] = Caster::Listen(std::move(cc), &r_.io);
    if (err) return err;
    caster_ = std::move(c);
    // The mountpoint must exist before Start lets rovers in, and Sync relies on it being there.
    caster_->AddLocal(spec_.mount);
    return {};
  }
  void Start() override {
    state("listening");
    caster_->Start();
  }
  void Close() override {
    // caster_ is null when Open failed or was never reached because an earlier endpoint failed,
    // and the relay's destructor still calls this.
    if (caster_) caster_->Close();
  }
  bool Deliver(const piece& p) override {
    // The caster gets the plain bytes with their type, not the chunked form.
    const bool taken = caster_->Offer(spec_.mount,
                                      {reinterpret_cast<const std::uint8_t*>(p.raw->data()), p.raw->size()}, p.type);
    if (taken) st_.bytes += p.raw->size();
    return taken;
  }
  std::size_t Pending() const override { return caster_ ? caster_->Pending() : 0; }
  void Sync() override {
    if (!caster_) return;
    // The first mountpoint is the one added in Open. These figures replace the endpoint's own,
    // while bytes and frames are counted as units are delivered.
    const MountStats m = caster_->Stats().mounts.front();
    st_.clients = m.clients;
    st_.clientsSeen = m.clientsSeen;
    st_.slowDropped = m.slowDropped;
    st_.missed = m.missed;
  }

 private:
  std::unique_ptr<Caster> caster_;
};

// ---------------------------------------------------------------------------
// Files and the standard output, written at once.

class fileDest : public endpoint {
 public:
  using endpoint::endpoint;
  void Start() override { state("writing"); }
  bool Deliver(const piece& p) override {
    // Worked out anew for each unit, so the file changes between units and a frame is never split
    // over two files.
    const std::string name = ExpandPattern(spec_.text, r_.cfg.wallNow());
    // Also true after a failed open, since the file is closed below; each further unit then tries
    // again, and the log resumes once the path can be written.
    if (name != current_ || !file_.is_open()) {
      file_.close();
      // Takes away error flags left by the old file, so the test after opening speaks of the new
      // one.
      file_.clear();
      current_ = name;
      // Appended to, never truncated: a restarted relay keeps the hour's log.
      file_.open(std::filesystem::path(std::u8string(name.begin(), name.end())),
                 std::ios::binary | std::ios::app | std::ios::out);
      state(file_ ? "writing " + name : "cannot open " + name);
    }
    if (!file_) {
      st_.missed += p.raw->size();
      file_.close();
      return false;
    }
    file_.write(p.raw->data(), static_cast<std::streamsize>(p.raw->size()));
    // Flushed for each unit, so a write error shows up at this unit and a crash does not lose data
    // held in the stream's buffer.
    file_.flush();
    // The stream stays in its failed state: the next unit finds it so, is missed too and closes
    // the file, and the one after that opens it again.
    if (!file_) {
      state("cannot write " + current_);
      st_.missed += p.raw->size();
      return false;
    }
    st_.bytes += p.raw->size();
    return true;
  }
  void Close() override { file_.close(); }

 private:
  std::string current_;
  std::ofstream file_;
};

class stdoutDest : public endpoint {
 public:
  using endpoint::endpoint;
  void Start() override { state("writing"); }
  bool Deliver(const piece& p) override {
    std::ostream& out = *r_.cfg.out;
    out.write(p.raw->data(), static_cast<std::streamsize>(p.raw->size()));
    out.flush();
    // Nothing here clears the stream's error, so the units that follow are counted as missed as
    // well, with the state reported once.
    if (!out) {
      st_.missed += p.raw->size();
      state("cannot write to standard output");
      return false;
    }
    st_.bytes += p.raw->size();
    return true;
  }
};

class externalDest : public endpoint {
 public:
  // index is the endpoint's position in the config's list of destinations, and tells the callback
  // which device to write to.
  externalDest(Relay::impl& r, const EndpointName& ep, std::size_t index) : endpoint(r, ep, false), index_(index) {}
  void Start() override { state("writing"); }
  bool Deliver(const piece& p) override {
    if (errs::Error err = r_.cfg.writeExternal(index_,
                                               {reinterpret_cast<const std::uint8_t*>(p.raw->data()), p.raw->size()})) {
      st_.missed += p.raw->size();
      state(err.Message());
      return false;
    }
    // Silent while all goes well; after an error it reports that writing works again.
    state("writing");
    st_.bytes += p.raw->size();
    return true;
  }

 private:
  std::size_t index_;
};

// A source read elsewhere (serial port, standard input): its bytes arrive
// through Feed.
class externalSource : public endpoint {
 public:
  using endpoint::endpoint;
};

// ---------------------------------------------------------------------------

void Relay::impl::OnSource(std::span<const std::uint8_t> data) {
  // Taken once, so all units cut from one read carry the same time.
  const Clock::time_point t = cfg.now();
  source->St().bytes += data.size();
  // Sees the bytes as they came, before cutting and before the type filter.
  if (cfg.watch) cfg.watch(data);
  // A read need not end where a frame does; the cutter holds back an unfinished one until later
  // bytes complete it or Finish flushes it.
  cutter.Feed(data, [&](const Unit& u) { Deliver(u, t); });
}

void Relay::impl::Deliver(const Unit& u, Clock::time_point t) {
  EndpointStats& src = source->St();
  // Counted before the filter, so the source's figures and types describe what came in, not what
  // was passed on.
  if (u.type != kOutside) {
    ++src.frames;
    info.OnFrame(u.bytes, t);
  }
  // With a filter set, bytes outside frames are held back as well: with only 1005 chosen, a 1077
  // and any text between frames both stop here. An empty filter lets everything through.
  if (!cfg.types.empty() && (u.type == kOutside || !cfg.types.contains(u.type))) return;
  // Copied once into a shared string, because destinations queue it past this call while the
  // unit's bytes need not last that long.
  piece p{std::make_shared<const std::string>(u.bytes.begin(), u.bytes.end()), nullptr, u.type};
  for (auto& d : dests) {
    // Deliver comes first in the condition so that it runs for every unit; bytes outside frames
    // are sent but not counted as a frame.
    if (d->Deliver(p) && u.type != kOutside) ++d->St().frames;
  }
}

void Relay::impl::Finish(errs::Error why) {
  // The first reason counts: a source may be reported as ended more than once, and a second flush
  // or a later finishedAt would upset the wait in Run.
  if (finished) return;
  finished = true;
  finishedAt = cfg.now();
  ended = std::move(why);
  // Only an orderly end is announced here; after an error, the state that told of it is left
  // standing.
  if (!ended) Event(source->St(), "ended");
  // Sends out what the cutter still holds. It comes after finishedAt is set, as these last units
  // carry that time.
  cutter.Flush([&](const Unit& u) { Deliver(u, finishedAt); });
}

Relay::Relay(std::unique_ptr<impl> i) : impl_(std::move(i)) {}

Relay::~Relay() {
  // Every endpoint is closed before any is destroyed, and all of them go while io still exists.
  if (impl_->source) impl_->source->Close();
  for (auto& d : impl_->dests) d->Close();
  impl_->dests.clear();
  impl_->source.reset();
}

std::pair<std::unique_ptr<Relay>, errs::Error> Relay::New(Config cfg) {
  auto i = std::make_unique<impl>();
  i->cfg = std::move(cfg);
  // Endpoints keep this reference. Moving the unique_ptr into the relay below does not move the
  // object, so it stays valid.
  impl& r = *i;
  switch (r.cfg.from.kind) {
    case Kind::kNTRIPClient:
      r.source = std::make_unique<ntripClient>(r, r.cfg.from, true);
      break;
    case Kind::kTCPClient:
      r.source = std::make_unique<outgoing>(r, r.cfg.from, true);
      break;
    case Kind::kTCPServer:
      r.source = std::make_unique<listener>(r, r.cfg.from, true);
      break;
    // Standard input and external devices are read elsewhere; this endpoint only keeps their name
    // and figures, and the bytes arrive through Feed.
    default:
      r.source = std::make_unique<externalSource>(r, r.cfg.from, true);
  }
  for (std::size_t k = 0; k < r.cfg.to.size(); ++k) {
    const EndpointName& s = r.cfg.to[k];
    switch (s.kind) {
      case Kind::kStdio:
        r.dests.push_back(std::make_unique<stdoutDest>(r, s, false));
        break;
      case Kind::kFile:
        r.dests.push_back(std::make_unique<fileDest>(r, s, false));
        break;
      case Kind::kTCPClient:
        r.dests.push_back(std::make_unique<outgoing>(r, s, false));
        break;
      case Kind::kTCPServer:
        r.dests.push_back(std::make_unique<listener>(r, s, false));
        break;
      case Kind::kNTRIPServer:
        r.dests.push_back(std::make_unique<ntripServer>(r, s, false));
        break;
      case Kind::kCaster:
        r.dests.push_back(std::make_unique<casterDest>(r, s));
        break;
      case Kind::kExternal:
      case Kind::kNTRIPClient:
        r.dests.push_back(std::make_unique<externalDest>(r, s, k));
        break;
    }
  }
  std::unique_ptr<Relay> relay(new Relay(std::move(i)));
  // Everything is opened before anything runs, so a taken port is reported at once. On an error
  // the relay goes out of scope here, and its destructor closes what was already open.
  if (errs::Error err = relay->impl_->source->Open()) return {nullptr, err};
  for (auto& d : relay->impl_->dests) {
    if (errs::Error err = d->Open()) return {nullptr, err};
  }
  return {std::move(relay), errs::Error()};
}

// Takes the bytes by value and moves them into the handler, so the caller need not keep them.
// Posting works from any thread, but the relay must still exist when the loop gets to it.
void Relay::Feed(std::vector<std::uint8_t> bytes) {
  asio::post(impl_->io, [this, b = std::move(bytes)] { impl_->OnSource(b); });
}

// Queued behind the bytes fed before it by the same thread, so these are delivered before the
// source is marked as ended.
void Relay::SourceEnded(errs::Error why) {
  asio::post(impl_->io, [this, why] { impl_->Finish(why); });
}

void Relay::SourceState(std::string state) {
  asio::post(impl_->io, [this, s = std::move(state)] { impl_->Event(impl_->source->St(), s); });
}

errs::Error Relay::Run(const std::function<bool()>& stop) {
  impl& r = *impl_;
  r.source->Start();
  for (auto& d : r.dests) d->Start();
  // True when no destination has bytes waiting. Files and standard output write within Deliver and
  // never hold anything up here.
  const auto drained = [&] {
    for (const auto& d : r.dests) {
      if (d->Pending() > 0) return false;
    }
    return true;
  };
  // Once the source has ended, the destinations get a moment to take what it sent.
  RunUntil(r.io, [&] {
    // A stop ends the run at once, whatever is queued. After the source's end it waits until all
    // queues are empty, but no longer than 2 s, so a stuck peer cannot keep the relay from
    // returning.
    return stop() || (r.finished && (drained() || r.cfg.now() - r.finishedAt > std::chrono::seconds(2)));
  });
  // The run is over: every connection and file is closed now, whoever
  // still holds the relay.
  r.source->Close();
  for (auto& d : r.dests) d->Close();
  // Empty when the run was stopped or the source ended in order; otherwise the reason given to
  // Finish.
  return r.ended;
}

// The source comes first, then the destinations in the order of the config, so a caller can match
// them by position.
std::vector<EndpointStats> Relay::Stats() const {
  std::vector<EndpointStats> out;
  out.push_back(impl_->source->St());
  out.back().types = impl_->info.Types();
  for (const auto& d : impl_->dests) {
    // Must come before the copy: a caster destination counts its clients and misses itself, and
    // they reach St only through this.
    d->Sync();
    out.push_back(d->St());
  }
  return out;
}

}  // namespace relay
