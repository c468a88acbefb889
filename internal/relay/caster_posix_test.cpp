// The caster on loopback sockets, fed by uploads written in the test from
// the NTRIP request forms (revision 1 SOURCE, revision 2 chunked POST) and
// read by rovers of both revisions; credentials, refusals, and what is
// counted as missed.
#include "internal/relay/caster.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/ntrip/chunked.h"
#include "internal/ntrip/request.h"
#include "internal/testsupport/sock_posix.h"
#include "internal/testsupport/wire.h"

namespace relay {
namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::Sock;

// Turns raw bytes into a string of the same length, zero bytes included, so they can be sent and
// compared as text.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Builds a stream of whole frames, one per epoch. Epochs 0, 10, 20 and so on give a 1005 and the
// others a 1077, so 300 epochs hold 30 of the first and 270 of the second. The second argument
// runs through 50 values from seed and then repeats, and a different seed gives another stream.
Bytes station(int epochs, int seed) {
  Bytes out;
  for (int i = 0; i < epochs; ++i) {
    const Bytes f = testsupport::RTCMMessage(i % 10 == 0 ? 1005 : 1077, seed + i % 50);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// Decodes with a fresh decoder on each call, so a test can call it again and again on the whole
// reply received so far. Chunks that have not fully arrived yet simply give fewer bytes.
std::string dechunk(const std::string& body) {
  ntrip::ChunkDecoder d;
  std::vector<std::uint8_t> out;
  d.Feed({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, out);
  return std::string(out.begin(), out.end());
}

// Gives an empty string until the blank line that ends the head has arrived, so a test waiting for
// a body size keeps waiting. The 4 skips that blank line's two CRLF pairs.
std::string body(const std::string& reply) {
  const std::size_t h = reply.find("\r\n\r\n");
  return h == std::string::npos ? "" : reply.substr(h + 4);
}

// A caster running in a thread, its events collected.
class running {
 public:
  // Host, port and event are set here whatever the caller's config says. Port 0 lets the system
  // pick a free port, which is read back below, so tests running side by side do not collide.
  explicit running(CasterConfig cfg = {}) {
    cfg.host = "127.0.0.1";
    cfg.port = 0;
    // Called by the caster, which runs in its own thread, while the test thread searches the same
    // list; both sides therefore hold mu_.
    cfg.event = [this](std::string_view mount, const std::string& what, bool) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(std::string(mount) + ": " + what);
      cv_.notify_all();
    };
    auto [c, err] = Caster::Listen(std::move(cfg));
    EXPECT_FALSE(err) << err.Message();
    caster_ = std::move(c);
    port_ = caster_->Port();
    // Started last: the thread uses caster_ and stop_, and its events use mu_, cv_ and events_, so
    // they must all be ready before it runs.
    thread_ = std::thread([this] { caster_->Run([this] { return stop_.load(); }); });
  }
  ~running() { Stop(); }
  // May be called more than once: after the first join the thread is no longer joinable, so the
  // destructor's call following Stats does nothing more.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Port() const { return port_; }
  // Joins the caster's thread before reading its counters, so nothing changes them meanwhile. The
  // caster no longer serves after this, which is why tests ask for it last.
  CasterStats Stats() {
    Stop();
    return caster_->Stats();
  }
  // Looks through every event since the start, not just new ones, so an event that came before the
  // call counts too. A test that needs a later event must name a text no earlier one holds. A
  // limit of 0ms only asks whether it has happened.
  bool WaitEvent(const std::string& part, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& e : events_) {
        if (e.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }
  std::string Events() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string all;
    for (const auto& e : events_) all += e + "\n";
    return all;
  }

 private:
  std::unique_ptr<Caster> caster_;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the test thread sets it while the caster's thread polls it.
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// The end of a request line and the headers after it, without the closing blank line: a test puts
// "GET /MOUNT " in front and, after an Authorization line if it wants one, the last CRLF behind.
const std::string kRover2 = "HTTP/1.1\r\nHost: x\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP t\r\n";
const std::string kRover1 = "HTTP/1.0\r\nUser-Agent: NTRIP t\r\n";

// Gives the complete header line with its CRLF, ready to stand among other headers.
std::string basic(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + ntrip::Base64(user + ":" + password) + "\r\n";
}

// Sends the request and returns without reading the answer, so the caller can check it. The source
// stays connected as long as the returned socket lives. A revision 1 request has no place for a
// user, so user is ignored there.
Sock upload(int port, int revision, const std::string& mount, const std::string& user = "",
            const std::string& password = "pw") {
  Sock s = Sock::Connect(port);
  if (revision == 1) {
    s.Send("SOURCE " + password + " " + mount + "\r\nSource-Agent: NTRIP t\r\n\r\n");
  } else {
    s.Send("POST /" + mount + " HTTP/1.1\r\nHost: x\r\nNtrip-Version: Ntrip/2.0\r\n" + basic(user, password) +
           "Transfer-Encoding: chunked\r\n\r\n");
  }
  return s;
}

// Two bases upload, one in each revision; rovers of both revisions read
// each: every byte arrives, in order, and the table lists both streams.
TEST(CasterCommand, ServesUploadsOfBothRevisionsToRoversOfBoth) {
  running run;
  Sock base1 = upload(run.Port(), 1, "BASE1"), base2 = upload(run.Port(), 2, "BASE2");
  // 12 is the length of "ICY 200 OK" with its CRLF; reading until then and comparing the whole
  // text also shows that nothing else came with it.
  EXPECT_EQ(base1.ReadUntil([](const std::string& s) { return s.size() >= 12; }), "ICY 200 OK\r\n");
  EXPECT_TRUE(
      base2.ReadUntil([](const std::string& s) { return s.ends_with("\r\n\r\n"); }).starts_with("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(run.WaitEvent("BASE2: on air from"));
  std::vector<Sock> rovers;
  for (const std::string m : {"BASE1", "BASE2"}) {
    for (const std::string& form : {kRover1, kRover2}) {
      rovers.push_back(Sock::Connect(run.Port()));
      rovers.back().Send("GET /" + m + " " + form + "\r\n");
    }
  }
  ASSERT_TRUE(run.WaitEvent("BASE1: on air from 127.0.0.1")) << run.Events();
  ASSERT_TRUE(run.WaitEvent("BASE2: on air from 127.0.0.1:")) << run.Events();
  // Both rovers of each mountpoint must be counted before data flows: one that joined later would
  // lack the first frames and the byte compare below would fail.
  ASSERT_TRUE(run.WaitEvent("(revision 2), 2 clients")) << run.Events();
  ASSERT_TRUE(run.WaitEvent("(revision 1), 2 clients")) << run.Events();
  const Bytes s1 = station(300, 1), s2 = station(300, 7);
  // Cut where the frames are not, so the caster puts them together again.
  for (std::size_t at = 0; at < s1.size(); at += 500) {
    base1.Send(str(Bytes(s1.begin() + static_cast<std::ptrdiff_t>(at),
                         s1.begin() + static_cast<std::ptrdiff_t>(std::min(at + 500, s1.size())))));
  }
  for (std::size_t at = 0; at < s2.size(); at += 500) {
    // Each 500-byte slice becomes a chunk of its own, so here the chunk borders fall inside frames
    // as well.
    base2.Send(ntrip::Chunk(std::span(s2).subspan(at, std::min<std::size_t>(500, s2.size() - at))));
  }
  for (std::size_t k = 0; k < rovers.size(); ++k) {
    SCOPED_TRACE(k);
    // Rovers were added mountpoint by mountpoint, revision 1 first: 0 and 1 read BASE1, 2 and 3
    // read BASE2, and an even index is a revision 1 rover.
    const std::string want = str(k < 2 ? s1 : s2);
    if (k % 2 == 0) {
      const std::string got = rovers[k].ReadUntil([&](const std::string& s) { return s.size() >= 12 + want.size(); });
      ASSERT_TRUE(got.starts_with("ICY 200 OK\r\n"));
      // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary stream.
      EXPECT_TRUE(got.substr(12) == want);
    } else {
      // Chunk sizes and line ends make the reply longer than the stream, and the caster chooses
      // the chunks, so the end is found by decoding what has come and counting that.
      const std::string got = rovers[k].ReadUntil([&](const std::string& s) {
        return dechunk(body(s)).size() >= want.size();
      });
      ASSERT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
      EXPECT_TRUE(dechunk(body(got)) == want);
    }
  }
  Sock table = Sock::Connect(run.Port());
  table.Send("GET / " + kRover2 + "\r\n");
  const std::string t = table.ReadUntil([](const std::string& s) { return s.ends_with("ENDSOURCETABLE\r\n"); });
  EXPECT_NE(t.find("\r\nSTR;BASE1;BASE1;RTCM 3"), std::string::npos) << t;
  EXPECT_NE(t.find(";1005(1),1077(1);"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nSTR;BASE2;BASE2;RTCM 3"), std::string::npos) << t;
  // Stops the caster, so it has to follow the last read from a rover and the table request.
  const CasterStats st = run.Stats();
  ASSERT_EQ(st.mounts.size(), 2u);
  // The bytes counted are those of the stream alone; the upload's request head is not among them.
  EXPECT_EQ(st.mounts[0].bytes, s1.size());
  EXPECT_EQ(st.mounts[0].frames, 300u);
  EXPECT_EQ(st.mounts[1].clientsSeen, 2u);
  EXPECT_EQ(st.mounts[0].missed, 0u);
  EXPECT_EQ(st.tables, 1u);
}

// With -users and -sources, a wrong password gets the refusal of its
// revision and nothing else, and the right one gets in.
TEST(CasterCommand, RefusesWrongPasswordsWithTheRevisionsAnswerOnly) {
  CasterConfig cfg;
  // The two checks take their arguments differently: a rover's user and password here, a source's
  // mountpoint, user and password below.
  cfg.credentials.rover = [](std::string_view u, std::string_view p) { return u == "rover" && p == "good"; };
  cfg.credentials.source = [](std::string_view m, std::string_view, std::string_view p) {
    return m == "BASE" && p == "upload";
  };
  running run(std::move(cfg));
  const struct {
    std::string request, reply;
  } refused[] = {
      {"SOURCE wrong BASE\r\n\r\n", "ERROR - Bad Password\r\n"},
      {"POST /BASE HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n" + basic("x", "wrong") + "\r\n",
       "HTTP/1.1 401 Unauthorized\r\n"},
      {"SOURCE upload OTHER\r\n\r\n", "ERROR - Bad Password\r\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.request);
    Sock s = Sock::Connect(run.Port());
    s.Send(c.request);
    bool closed = false;
    // The condition never holds, so this reads until the caster closes or 3 s pass; closed tells
    // which, and got has everything that was sent.
    const std::string got = s.ReadUntil([](const std::string&) { return false; }, 3s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(got.starts_with(c.reply)) << got;
    if (c.reply.starts_with("ERROR")) {
      // A revision 1 refusal is this one line and nothing after it. A revision 2 refusal has
      // headers following, so only its start is compared.
      EXPECT_EQ(got, c.reply);
    }
  }
  Sock base = upload(run.Port(), 1, "BASE", "", "upload");
  ASSERT_EQ(base.ReadUntil([](const std::string& s) { return s.size() >= 12; }), "ICY 200 OK\r\n");
  for (const auto& [request, reply] : {
           std::pair{"GET /BASE " + kRover1 + basic("rover", "bad") + "\r\n", std::string("ERROR - Bad Password\r\n")},
           std::pair{"GET /BASE " + kRover2 + "\r\n", std::string("HTTP/1.1 401 Unauthorized\r\n")},
           std::pair{"GET /BASE " + kRover2 + basic("rover", "bad") + "\r\n",
                     std::string("HTTP/1.1 401 Unauthorized\r\n")},
       }) {
    SCOPED_TRACE(request);
    Sock s = Sock::Connect(run.Port());
    s.Send(request);
    bool closed = false;
    const std::string got = s.ReadUntil([](const std::string&) { return false; }, 3s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(got.starts_with(reply)) << got;
    if (reply.starts_with("ERROR")) {
      EXPECT_EQ(got, reply);
    }
  }
  Sock rover = Sock::Connect(run.Port());
  rover.Send("GET /BASE " + kRover1 + basic("rover", "good") + "\r\n");
  // The rover has to be counted before the frame is sent, or the frame would pass before it
  // listens.
  ASSERT_TRUE(run.WaitEvent("1 client")) << run.Events();
  const Bytes frame = testsupport::RTCMMessage(1005, 3);
  base.Send(str(frame));
  EXPECT_EQ(rover.ReadUntil([&](const std::string& s) { return s.size() >= 12 + frame.size(); }),
            "ICY 200 OK\r\n" + str(frame));
  const std::string events = run.Events();
  // These words were sent as passwords in this test, so finding one in an event would mean the
  // caster shows passwords in what it reports.
  EXPECT_EQ(events.find("wrong"), std::string::npos) << events;
  EXPECT_EQ(events.find("good"), std::string::npos) << events;
  const CasterStats st = run.Stats();
  // The first table's three uploads and the second table's three rovers; the base and the rover
  // that got in are not counted.
  EXPECT_EQ(st.refusedSources, 3u);
  EXPECT_EQ(st.refusedRovers, 3u);
}

// A second source for a mountpoint on air is turned away; once the first
// leaves (in the middle of a frame), the rover, still connected, gets no
// cut frame, and the next source's stream follows whole.
TEST(CasterCommand, OneSourceAMountpointAndNoCutFrameWhenItLeaves) {
  running run;
  // Optional, so that the reset further down can close this source in the middle of the test.
  std::optional<Sock> first = upload(run.Port(), 1, "BASE");
  ASSERT_EQ(first->ReadUntil([](const std::string& s) { return s.size() >= 12; }), "ICY 200 OK\r\n");
  Sock second = upload(run.Port(), 2, "BASE");
  EXPECT_TRUE(second.ReadUntil([](const std::string& s) { return s.ends_with("\r\n\r\n"); })
                  .starts_with("HTTP/1.1 409 Conflict\r\n"));
  Sock rover = Sock::Connect(run.Port());
  rover.Send("GET /BASE " + kRover1 + "\r\n");
  ASSERT_TRUE(run.WaitEvent("1 client")) << run.Events();
  const Bytes a = testsupport::RTCMMessage(1077, 30), b = testsupport::RTCMMessage(1077, 40);
  // One whole frame and the first 10 bytes of the next. The caster must pass on the first and hold
  // the ten bytes back, as it cannot know whether their rest will come.
  first->Send(str(a) + str(b).substr(0, 10));
  EXPECT_EQ(rover.ReadUntil([&](const std::string& s) { return s.size() >= 12 + a.size(); }),
            "ICY 200 OK\r\n" + str(a));
  first.reset();
  // The caster must have noticed the first source leaving, or the next upload would be refused as
  // the second one was.
  ASSERT_TRUE(run.WaitEvent("BASE: source gone, 1 client")) << run.Events();
  Sock next = upload(run.Port(), 1, "BASE");
  ASSERT_TRUE(run.WaitEvent("BASE: on air from")) << run.Events();
  next.Send(str(b));
  // Had the ten held bytes reached the rover, they would stand before b here and the compare would
  // fail.
  EXPECT_EQ(rover.ReadUntil([&](const std::string& s) { return s.size() >= b.size(); }), str(b));
  const CasterStats st = run.Stats();
  // The first source and the one that followed it; the one turned away with 409 counts as refused
  // instead.
  EXPECT_EQ(st.mounts[0].sourceConnects, 2u);
  EXPECT_EQ(st.refusedSources, 1u);
}

// What a source sends while no rover is connected is nobody's loss; what
// a rover cut off for falling behind did not get is.
TEST(CasterCommand, MissedCountsOnlyWhatAConnectedRoverMissed) {
  running run;
  Sock base = upload(run.Port(), 1, "BASE");
  ASSERT_TRUE(run.WaitEvent("on air")) << run.Events();
  base.Send(str(station(100, 1)));
  // The table names 1077 only once the caster has read frames from the base. Waiting for that
  // keeps the early frames from being sent to the rover that connects next.
  Sock table = Sock::Connect(run.Port());
  table.Send("GET / " + kRover1 + "\r\n");
  EXPECT_NE(table.ReadUntil([](const std::string& s) { return s.ends_with("ENDSOURCETABLE\r\n"); }).find("1077"),
            std::string::npos);
  // Nothing is read from this socket after its request, so what the caster sends it piles up until
  // its queue is full.
  Sock slow = Sock::Connect(run.Port(), 4096);
  slow.Send("GET /BASE " + kRover1 + "\r\n");
  ASSERT_TRUE(run.WaitEvent("1 client")) << run.Events();
  const Bytes flood = station(20000, 3);
  // Asks without waiting before each 8000-byte slice whether the rover was dropped, so the sending
  // stops soon after the cut and little is sent to a mountpoint without rovers.
  for (std::size_t at = 0; at < flood.size() && !run.WaitEvent("dropped", 0ms); at += 8000) {
    base.Send(str(Bytes(flood.begin() + static_cast<std::ptrdiff_t>(at),
                        flood.begin() + static_cast<std::ptrdiff_t>(std::min(at + 8000, flood.size())))));
  }
  ASSERT_TRUE(run.WaitEvent("BASE: rover 127.0.0.1:")) << run.Events();
  const CasterStats st = run.Stats();
  EXPECT_EQ(st.mounts[0].slowDropped, 1u);
  EXPECT_GT(st.mounts[0].missed, 0u);
  EXPECT_LE(st.mounts[0].missed, 64u * 1024) << "only the batch that did not fit";
}

// Peers that send what no NTRIP peer sends: each is let go with what it
// did named, and the rover of another mountpoint is not disturbed.
TEST(CasterCommand, HostilePeersAreLetGoOthersUnaffected) {
  CasterConfig cfg;
  // Short, so that the case which sends its request slowly ends quickly.
  cfg.headTimeout = 500ms;
  running run(std::move(cfg));
  Sock base = upload(run.Port(), 1, "GOOD");
  ASSERT_TRUE(run.WaitEvent("GOOD: on air")) << run.Events();
  Sock rover = Sock::Connect(run.Port());
  rover.Send("GET /GOOD " + kRover1 + "\r\n");
  ASSERT_TRUE(run.WaitEvent("GOOD: on air from 127.0.0.1")) << run.Events();
  ASSERT_TRUE(run.WaitEvent("1 client")) << run.Events();
  // Takes the reply line out of the way, so the reads in the loop can be compared with a frame
  // alone.
  rover.ReadUntil([](const std::string& got) { return got.size() >= 12; });
  // The head is well formed and no source check is configured, so the upload is accepted and it is
  // the chunks after it that end the connection.
  const std::string post = "POST /BAD HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    std::string name, send, says;  // says: the event that names it, if any
    bool slow = false;
  } cases[] = {
      {"a 1 MB header line", "GET /GOOD HTTP/1.1\r\nX: " + std::string(1 << 20, 'A'), ""},
      {"garbage", "\x16\x03\x01\x02\x00\r\n\r\n", ""},
      {"one byte a second", "GET /GOOD HTTP/1.1\r\n", "", true},
      {"a negative chunk size", post + "-5\r\nxxxxx\r\n", "BAD: source 127.0.0.1:"},
      {"a huge chunk size", post + "FFFFFFFFF\r\n", "BAD: source 127.0.0.1:"},
      {"a source gone after its head", "SOURCE pw /QUIET\r\n\r\n", "QUIET: source 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sock s = Sock::Connect(run.Port());
    if (c.slow) {
      // Listens up to 100 ms after each byte. The 20 bytes would need about 2 s, so the 500 ms
      // allowed for a head run out after about five of them and the caster closes.
      for (const char ch : c.send) {
        s.Send(std::string(1, ch));
        bool closed = false;
        s.ReadUntil([](const std::string&) { return false; }, 100ms, &closed);
        if (closed) break;
      }
    } else {
      s.Send(c.send);
    }
    bool closed = false;
    if (c.name == "a source gone after its head") {
      s.ReadUntil([](const std::string& got) { return got.size() >= 12; });
      // Assigning an empty socket closes this one. Here the test's side leaves first, so there is
      // no close by the caster to wait for and closed is simply set.
      s = Sock();
      closed = true;
    } else {
      s.ReadUntil([](const std::string&) { return false; }, 3s, &closed);
    }
    EXPECT_TRUE(closed);
    if (!c.says.empty()) {
      EXPECT_TRUE(run.WaitEvent(c.says)) << run.Events();
    }
    // After every case one frame goes through GOOD, and the rover must receive exactly its bytes.
    const Bytes frame = testsupport::RTCMMessage(1005, 20);
    base.Send(str(frame));
    EXPECT_EQ(rover.ReadUntil([&](const std::string& got) { return got.size() >= frame.size(); }), str(frame));
  }
  const std::string events = run.Events();
  EXPECT_NE(events.find("chunk"), std::string::npos) << events;
  const CasterStats st = run.Stats();
  // The first three cases never get past their request head. The last three are accepted as
  // sources, which is why BAD and QUIET appear among the mounts.
  EXPECT_EQ(st.badRequests, 3u);
  EXPECT_EQ(st.mounts.size(), 3u) << "GOOD, BAD and QUIET";
}

// Gathered over a tick, frames sent apart still reach the rover whole and
// in order, as fewer writes.
TEST(CasterCommand, ATickGathersReadsAndKeepsTheBytes) {
  CasterConfig cfg;
  cfg.tick = 30ms;
  running run(std::move(cfg));
  Sock base = upload(run.Port(), 1, "BASE");
  ASSERT_TRUE(run.WaitEvent("on air")) << run.Events();
  Sock rover = Sock::Connect(run.Port());
  rover.Send("GET /BASE " + kRover2 + "\r\n");
  ASSERT_TRUE(run.WaitEvent("1 client")) << run.Events();
  const Bytes s = station(40, 3);
  for (std::size_t at = 0; at < s.size(); at += 97) {
    base.Send(str(Bytes(s.begin() + static_cast<std::ptrdiff_t>(at),
                        s.begin() + static_cast<std::ptrdiff_t>(std::min(at + 97, s.size())))));
    // A 97-byte piece about every 2 ms puts up to some 15 pieces into one 30 ms tick, so the
    // caster has several reads to gather.
    std::this_thread::sleep_for(2ms);
  }
  const std::string got = rover.ReadUntil([&](const std::string& r) { return dechunk(body(r)).size() >= s.size(); });
  EXPECT_TRUE(dechunk(body(got)) == str(s));
}

// Guesses for one name from one address are checked five times a minute at
// most; the rest get the same refusal unchecked, other names are checked
// as before, and after the minute (on the caster's clock) the right
// password gets in again.
TEST(CasterCommand, WrongPasswordsForANameAreCheckedFiveTimesAMinute) {
  // Both counters are used from the caster's thread through the callbacks, hence atomic. They are
  // declared before run so that they outlive that thread.
  std::atomic<int> checks{0};
  std::atomic<std::int64_t> skewSeconds{0};
  CasterConfig cfg;
  // The real clock plus a shift the test can change, so a minute passes without waiting for it.
  cfg.now = [&] { return std::chrono::steady_clock::now() + std::chrono::seconds(skewSeconds.load()); };
  cfg.credentials.source = [&](std::string_view, std::string_view, std::string_view p) {
    ++checks;
    return p == "right";
  };
  running run(std::move(cfg));
  // Each attempt is a connection of its own, read until the caster closes it, so the text returned
  // is the whole answer.
  const auto attempt = [&](const std::string& password) {
    Sock s = upload(run.Port(), 1, "BASE", "", password);
    return s.ReadUntil([](const std::string&) { return false; }, 2s);
  };
  // Guesses 0 to 4 reach the check; 5 and 6 get the same answer without it, which leaves the count
  // at 5.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(attempt("guess" + std::to_string(i)), "ERROR - Bad Password\r\n") << i;
  EXPECT_EQ(checks.load(), 5);
  EXPECT_EQ(attempt("right"), "ERROR - Bad Password\r\n") << "refused unchecked within the minute";
  EXPECT_EQ(checks.load(), 5);
  EXPECT_TRUE(run.WaitEvent("too many wrong passwords from 127.0.0.1")) << run.Events();
  Sock other = upload(run.Port(), 1, "OTHER", "", "guess");
  EXPECT_EQ(other.ReadUntil([](const std::string&) { return false; }, 2s), "ERROR - Bad Password\r\n");
  EXPECT_EQ(checks.load(), 6) << "another name from the same address is still checked";
  // Just over a minute, so all five checked guesses are now too old to count.
  skewSeconds = 61;
  Sock s = upload(run.Port(), 1, "BASE", "", "right");
  EXPECT_EQ(s.ReadUntil([](const std::string& got) { return got.size() >= 12; }), "ICY 200 OK\r\n");
  EXPECT_EQ(checks.load(), 7);
  // Seven guesses, the right password sent too early and the one guess for OTHER make nine; the
  // upload that got in is not among them.
  EXPECT_EQ(run.Stats().refusedSources, 9u);
}

// A source that goes silent (its link died without a word) is let go, so
// the base that comes back finds its mountpoint free, and the rover stays.
TEST(CasterCommand, ASilentSourceIsLetGoAndItsMountpointFreed) {
  CasterConfig cfg;
  cfg.sourceSilence = 300ms;
  running run(std::move(cfg));
  Sock stale = upload(run.Port(), 1, "BASE");
  ASSERT_EQ(stale.ReadUntil([](const std::string& s) { return s.size() >= 12; }), "ICY 200 OK\r\n");
  Sock rover = Sock::Connect(run.Port());
  rover.Send("GET /BASE " + kRover1 + "\r\n");
  ASSERT_TRUE(run.WaitEvent("1 client")) << run.Events();
  // Talking keeps it on air past the silence allowed.
  for (int i = 0; i < 6; ++i) {
    stale.Send(str(testsupport::RTCMMessage(1005, 20)));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(run.WaitEvent("silent", 0ms)) << run.Events();
  // The socket is still open but nothing more is sent, so it is the silence alone that makes the
  // caster let it go.
  ASSERT_TRUE(run.WaitEvent("BASE: source 127.0.0.1:", 3s)) << run.Events();
  // The 300 ms limit is shown in seconds, which gives 0.
  EXPECT_TRUE(run.WaitEvent("gone: silent for 0 s")) << run.Events();
  Sock back = upload(run.Port(), 2, "BASE");
  // An answer of 200 rather than 409 shows that the mountpoint is free again.
  EXPECT_TRUE(
      back.ReadUntil([](const std::string& s) { return s.ends_with("\r\n\r\n"); }).starts_with("HTTP/1.1 200 OK\r\n"));
  // The rover is counted under the new source without having connected again.
  ASSERT_TRUE(run.WaitEvent("(revision 2), 1 client")) << run.Events();
}

}  // namespace
}  // namespace relay
