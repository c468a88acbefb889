// The relay on loopback sockets, with peers written in the test from the
// NTRIP request and reply forms: the caster's rovers of both revisions, a
// slow rover, hostile clients, and stub casters for the client and the
// upload that answer well or badly.
#include "internal/relay/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/ntrip/chunked.h"
#include "internal/ntrip/head.h"
#include "internal/ntrip/request.h"
#include "internal/relay/units.h"
#include "internal/testsupport/sock_posix.h"
#include "internal/testsupport/wire.h"

namespace relay {
namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

using testsupport::FreePort;
using testsupport::Sock;
using testsupport::Stub;

bool headDone(const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }

// A relay running in a thread, its events collected.
class running {
 public:
  explicit running(Config cfg) {
    cfg.event = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(line);
      cv_.notify_all();
    };
    auto [r, err] = Relay::New(std::move(cfg));
    EXPECT_FALSE(err) << err.Message();
    relay_ = std::move(r);
    if (relay_) {
      thread_ = std::thread([this] {
        result_ = relay_->Run([this] { return stop_.load(); });
        ended_ = true;
      });
    }
  }
  ~running() { Stop(); }
  Relay& R() { return *relay_; }
  // Ends the run (or waits for it to end by itself) and gives its result.
  errs::Error Stop(bool wait = false) {
    // A run that should end by itself gets a while, then is ended.
    for (int i = 0; wait && i < 200 && !ended_; ++i) std::this_thread::sleep_for(50ms);
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  bool WaitEvent(const std::string& part, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& e : events_) {
        if (e.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  std::unique_ptr<Relay> relay_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, ended_{false};
  errs::Error result_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

Config casterConfig(int port) {
  Config cfg;
  cfg.from = ParseEndpoint("/dev/null-source", true).first;
  cfg.to.push_back(ParseEndpoint("ntripc://127.0.0.1:" + std::to_string(port) + "/BASE", false).first);
  return cfg;
}

// Frames and the bytes between them, as a station might send.
Bytes stationStream(int epochs) {
  Bytes out;
  for (int i = 0; i < epochs; ++i) {
    const Bytes f = testsupport::RTCMMessage(1077, 100 + i % 50);
    out.insert(out.end(), f.begin(), f.end());
    if (i % 7 == 0) out.insert(out.end(), {'$', 'X', '\r', '\n'});
  }
  return out;
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string dechunk(const std::string& body, errs::Error* err = nullptr) {
  ntrip::ChunkDecoder d;
  std::vector<std::uint8_t> out;
  errs::Error e = d.Feed({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, out);
  if (err) *err = e;
  return std::string(out.begin(), out.end());
}

TEST(Caster, ServesBothRevisionsByteExact) {
  const int port = FreePort();
  running run(casterConfig(port));
  Sock v2 = Sock::Connect(port), v1 = Sock::Connect(port);
  ASSERT_TRUE(v2.Ok() && v1.Ok());
  v2.Send("GET /BASE HTTP/1.1\r\nHost: x\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP test\r\n\r\n");
  v1.Send("GET /BASE HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n");
  ASSERT_TRUE(run.WaitEvent("2 clients"));
  const Bytes stream = stationStream(200);
  for (std::size_t at = 0; at < stream.size(); at += 333) {
    run.R().Feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + 333, stream.size()))));
  }
  const std::string want = str(stream);
  const std::string got2 = v2.ReadUntil([&](const std::string& s) {
    const std::size_t h = s.find("\r\n\r\n");
    return h != std::string::npos && dechunk(s.substr(h + 4)).size() >= want.size();
  });
  const std::string got1 = v1.ReadUntil([&](const std::string& s) { return s.size() >= 12 + want.size(); });
  ASSERT_TRUE(got2.starts_with("HTTP/1.1 200 OK\r\n")) << got2.substr(0, 100);
  EXPECT_NE(got2.find("Ntrip-Version: Ntrip/2.0\r\n"), std::string::npos);
  EXPECT_NE(got2.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  errs::Error err;
  EXPECT_TRUE(dechunk(got2.substr(got2.find("\r\n\r\n") + 4), &err) == want);
  EXPECT_FALSE(err);
  ASSERT_TRUE(got1.starts_with("ICY 200 OK\r\n"));
  EXPECT_TRUE(got1.substr(12) == want);
}

TEST(Caster, SourcetableForTheRootAndUnknownMountpoints) {
  const int port = FreePort();
  running run(casterConfig(port));
  ASSERT_TRUE(run.WaitEvent("listening"));
  run.R().Feed(testsupport::RTCMMessage(1005, 19));
  for (const auto& [request, first] :
       {std::pair{"GET / HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n\r\n", "HTTP/1.1 200 OK"},
        std::pair{"GET /OTHER HTTP/1.0\r\nUser-Agent: NTRIP x\r\n\r\n", "SOURCETABLE 200 OK"}}) {
    Sock s = Sock::Connect(port);
    s.Send(request);
    bool closed = false;
    const std::string got = s.ReadUntil([](const std::string&) { return false; }, 3s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(got.starts_with(first)) << got;
    EXPECT_NE(got.find("\r\n\r\nSTR;BASE;BASE;RTCM 3;1005;"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with("ENDSOURCETABLE\r\n")) << got;
  }
}

// A rover that stops reading is cut off once its queue is full; the rover
// beside it gets every byte, and what the slow one got is whole frames.
TEST(Caster, SlowRoverIsCutOffAtAFrameBoundary) {
  const int port = FreePort();
  running run(casterConfig(port));
  Sock slow = Sock::Connect(port, 4096), good = Sock::Connect(port);
  slow.Send("GET /BASE HTTP/1.0\r\nUser-Agent: NTRIP slow\r\n\r\n");
  good.Send("GET /BASE HTTP/1.0\r\nUser-Agent: NTRIP good\r\n\r\n");
  ASSERT_TRUE(run.WaitEvent("2 clients"));
  const Bytes stream = stationStream(30000);
  std::string got;
  // The feed waits for the good rover to have read what came before (less
  // the frame the last chunk may have cut, which goes out with the next), so
  // it never falls a queue behind however slowly this machine runs it; the
  // slow one reads nothing.
  std::atomic<std::size_t> read{0};
  std::thread reader([&] {
    got = good.ReadUntil(
        [&](const std::string& s) {
          read = s.size();
          return s.size() >= 12 + stream.size();
        },
        60s);
  });
  for (std::size_t at = 0; at < stream.size(); at += 4000) {
    for (int i = 0; i < 20000 && read.load() + 2000 < 12 + at; ++i) std::this_thread::sleep_for(1ms);
    run.R().Feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + 4000, stream.size()))));
  }
  reader.join();
  EXPECT_TRUE(got.substr(12) == str(stream));
  bool closed = false;
  const std::string cut = slow.ReadUntil([](const std::string&) { return false; }, 5s, &closed);
  EXPECT_TRUE(closed);
  ASSERT_TRUE(cut.starts_with("ICY 200 OK\r\n"));
  EXPECT_LT(cut.size(), stream.size());
  // What it got is the stream from its start with nothing left out: no
  // frame of it was cut to make room. Only the last one may end short, where
  // the connection ended.
  EXPECT_TRUE(str(stream).starts_with(cut.substr(12)));
  run.Stop();
  EXPECT_EQ(run.R().Stats()[1].slowDropped, 1u);
}

// Clients that send what no NTRIP client sends are let go; the rover
// beside them is not disturbed.
TEST(Caster, HostileClients) {
  const int port = FreePort();
  Config cfg = casterConfig(port);
  cfg.headTimeout = 500ms;
  running run(std::move(cfg));
  Sock rover = Sock::Connect(port);
  rover.Send("GET /BASE HTTP/1.0\r\nUser-Agent: NTRIP r\r\n\r\n");
  ASSERT_TRUE(run.WaitEvent("1 client"));
  const std::vector<std::string> hostile = {std::string(1 << 20, 'A'), "\x16\x03\x01\x02\x00\r\n\r\n",
                                            "SOURCE pw /BASE\r\n\r\n",
                                            "GET /BASE HTTP/1.1\r\n"};  // the last never ends
  std::vector<Sock> socks;
  for (const std::string& h : hostile) {
    socks.push_back(Sock::Connect(port));
    socks.back().Send(h);
  }
  for (Sock& s : socks) {
    bool closed = false;
    s.ReadUntil([](const std::string&) { return false; }, 3s, &closed);
    EXPECT_TRUE(closed);
  }
  const Bytes frame = testsupport::RTCMMessage(1005, 19);
  run.R().Feed(frame);
  EXPECT_EQ(rover.ReadUntil([&](const std::string& s) { return s.size() >= 12 + frame.size(); }).substr(12),
            str(frame));
}

// The NTRIP client against stub casters, with -no-reconnect so that each
// answer ends the run with what the relay made of it.
TEST(NtripClient, WhatCastersAnswer) {
  const struct {
    std::string reply, says;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "not an NTRIP or HTTP status line: \"GARBAGE\""},
      {std::string(1 << 20, 'H'), "longer than 8192 bytes"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello", "not hexadecimal"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n", "larger than 1048576"},
      {"ICY 200 OK\r\n", "closed the connection after its reply, before any data"},
      {"SOURCETABLE 200 OK\r\n\r\nSTR;A;A;RTCM 3;\r\nSTR;B;B;RTCM 3;\r\nENDSOURCETABLE\r\n",
       "caster: mountpoint BASE not found; it lists A, B"},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", "caster: login refused for alice"},
      {"ERROR - Bad Password\r\n", "caster: login refused for alice"},
      {"HTTP/1.1 404 Not Found\r\n\r\n", "caster: mountpoint BASE not found"},
      {"", "no reply within"},
  };
  for (const auto& c : cases) {
    // Written by the stub's thread, read here once the run has ended.
    std::mutex requestMu;
    std::string requestSeen;
    Stub stub([&](const Sock& s) {
      const std::string head = s.ReadUntil(headDone);
      {
        std::lock_guard<std::mutex> lock(requestMu);
        requestSeen = head;
      }
      s.Send(c.reply);
      if (c.reply.empty()) std::this_thread::sleep_for(1s);
    });
    Config cfg;
    cfg.from = ParseEndpoint("ntrip://alice@127.0.0.1:" + std::to_string(stub.Port()) + "/BASE", true).first;
    cfg.to.push_back(ParseEndpoint("file:/dev/null", false).first);
    cfg.password = "s3cret";
    cfg.noReconnect = true;
    cfg.headTimeout = 300ms;
    running run(std::move(cfg));
    const errs::Error err = run.Stop(true);
    std::string request;
    {
      std::lock_guard<std::mutex> lock(requestMu);
      request = requestSeen;
    }
    ASSERT_TRUE(err) << c.says;
    EXPECT_NE(err.Message().find(c.says), std::string::npos) << err.Message();
    EXPECT_TRUE(request.starts_with("GET /BASE HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("Ntrip-Version: Ntrip/2.0\r\n"), std::string::npos);
    EXPECT_NE(request.find("User-Agent: NTRIP "), std::string::npos);
    EXPECT_NE(request.find("Authorization: Basic " + ntrip::Base64("alice:s3cret") + "\r\n"), std::string::npos);
    for (const std::string& e : run.Events()) EXPECT_EQ(e.find("s3cret"), std::string::npos) << e;
    EXPECT_EQ(err.Message().find("s3cret"), std::string::npos);
  }
}

// The stream of a revision-2 caster, chunked, reaches the file decoded.
TEST(NtripClient, DecodesChunks) {
  const Bytes stream = stationStream(50);
  Stub stub([&](const Sock& s) {
    s.ReadUntil(headDone);
    std::string body = "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < stream.size(); at += 97) {
      body += ntrip::Chunk(std::span(stream).subspan(at, std::min<std::size_t>(97, stream.size() - at)));
    }
    s.Send(body + ntrip::Chunk({}));
    std::this_thread::sleep_for(300ms);
  });
  char name[] = "/tmp/relay_test_XXXXXX";
  const int fd = ::mkstemp(name);
  ::close(fd);
  Config cfg;
  cfg.from = ParseEndpoint("ntrip://127.0.0.1:" + std::to_string(stub.Port()) + "/BASE", true).first;
  cfg.to.push_back(ParseEndpoint(std::string("file:") + name, false).first);
  cfg.noReconnect = true;
  running run(std::move(cfg));
  const errs::Error err = run.Stop(true);
  EXPECT_NE(err.Message().find("the caster ended the stream"), std::string::npos) << err.Message();
  EXPECT_TRUE(testsupport::ReadText(name) == str(stream));
  ::unlink(name);
}

// The rover's position goes to the caster after its reply, as plain lines
// in either revision: none until the rover has told one, then each new one.
TEST(NtripClient, SendsTheRoversGGA) {
  for (const int revision : {1, 2}) {
    std::string got;  // written by the stub's thread, read once it has returned
    Stub stub([&](const Sock& s) {
      s.ReadUntil(headDone);
      s.Send(revision == 1 ? "ICY 200 OK\r\n"
                           : "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nTransfer-Encoding: chunked\r\n\r\n");
      got = s.ReadUntil([](const std::string& g) { return g.find("$GPGGA,3") != std::string::npos; });
    });
    std::atomic<int> asked{0};
    Config cfg;
    cfg.from = ParseEndpoint("ntrip://127.0.0.1:" + std::to_string(stub.Port()) + "/BASE", true).first;
    cfg.to.push_back(ParseEndpoint("file:/dev/null", false).first);
    cfg.revision = revision;
    cfg.ggaEvery = 50ms;
    cfg.gga = [&asked] {
      const int n = asked++;
      return n == 0 ? std::string() : "$GPGGA," + std::to_string(n) + ",x*00\r\n";
    };
    running run(std::move(cfg));
    stub.Join();
    run.Stop();
    EXPECT_EQ(got.substr(0, 25), "$GPGGA,1,x*00\r\n$GPGGA,2,x") << revision << ": " << got;
    EXPECT_GE(run.R().Stats()[0].ggaSent, 3u) << revision;
  }
}

// The upload, read by a stub caster written from the request forms.
TEST(NtripServer, UploadsInBothRevisions) {
  for (const int revision : {1, 2}) {
    const Bytes stream = stationStream(100);
    std::string head, body;
    std::atomic<bool> ready{false};
    Stub stub([&](const Sock& s) {
      head = s.ReadUntil(headDone);
      s.Send(revision == 2 ? "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n\r\n" : "ICY 200 OK\r\n");
      ready = true;
      const std::size_t h = head.find("\r\n\r\n") + 4;
      body = head.substr(h);
      head.resize(h);
      body += s.ReadUntil([&](const std::string& got) {
        const std::string all = body + got;
        return (revision == 2 ? dechunk(all) : all).size() >= stream.size();
      });
    });
    Config cfg;
    cfg.from = ParseEndpoint("/dev/null-source", true).first;
    cfg.to.push_back(ParseEndpoint("ntrips://base1@127.0.0.1:" + std::to_string(stub.Port()) + "/BASE", false).first);
    cfg.revision = revision;
    cfg.password = "pw";
    running run(std::move(cfg));
    ASSERT_TRUE(run.WaitEvent("connected"));
    for (std::size_t at = 0; at < stream.size(); at += 500) {
      run.R().Feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                         stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + 500, stream.size()))));
    }
    // The stub ends once it has the whole stream (or after its time-out).
    stub.Join();
    run.Stop();
    if (revision == 1) {
      EXPECT_EQ(head, "SOURCE pw /BASE\r\nSource-Agent: NTRIP orvtool\r\n\r\n");
      EXPECT_TRUE(body == str(stream));
    } else {
      EXPECT_TRUE(head.starts_with("POST /BASE HTTP/1.1\r\n")) << head;
      EXPECT_NE(head.find("Ntrip-Version: Ntrip/2.0\r\n"), std::string::npos);
      EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
      EXPECT_NE(head.find("Authorization: Basic " + ntrip::Base64("base1:pw")), std::string::npos);
      EXPECT_TRUE(dechunk(body) == str(stream));
    }
  }
}

TEST(EndpointName, Forms) {
  const struct {
    std::string text;
    bool source;
    Kind kind;
    std::string shown, error;
  } cases[] = {
      {"-", true, Kind::kStdio, "-", ""},
      {"/dev/ttyUSB0", true, Kind::kExternal, "/dev/ttyUSB0", ""},
      {"rfc2217://10.0.0.2:4001", false, Kind::kExternal, "rfc2217://10.0.0.2:4001", ""},
      {"tcp://10.0.0.2:5000", true, Kind::kTCPClient, "tcp://10.0.0.2:5000", ""},
      {"tcp://:5000", false, Kind::kTCPServer, "tcp://:5000", ""},
      {"file:logs/%Y%m%d.rtcm3", false, Kind::kFile, "logs/%Y%m%d.rtcm3", ""},
      {"ntrip://u@h/M", true, Kind::kNTRIPClient, "ntrip://u@h:2101/M", ""},
      {"ntrips://h:80/M", false, Kind::kNTRIPServer, "ntrips://h:80/M", ""},
      {"ntripc://:2101/M", false, Kind::kCaster, "ntripc://:2101/M", ""},
      {"file:x", true, Kind::kFile, "", "destination only"},
      {"ntrip://h/M", false, Kind::kNTRIPClient, "", "give it as -from"},
      {"ntrips://h/M", true, Kind::kNTRIPServer, "", "give it as -to"},
      {"ntripc://:1/M", true, Kind::kCaster, "", "give it as -to"},
      {"udp://h:1", true, Kind::kExternal, "", "unknown endpoint"},
      {"tcp://h", true, Kind::kExternal, "", "give the port"},
      {"ntrip://u:pw@h/M", true, Kind::kExternal, "", "ORVTOOL_NTRIP_PASSWORD"},
  };
  for (const auto& c : cases) {
    auto [s, err] = ParseEndpoint(c.text, c.source);
    if (!c.error.empty()) {
      ASSERT_TRUE(err) << c.text;
      EXPECT_NE(err.Message().find(c.error), std::string::npos) << err.Message();
      EXPECT_EQ(err.Message().find("pw@"), std::string::npos) << err.Message();
      continue;
    }
    ASSERT_FALSE(err) << c.text << ": " << err.Message();
    EXPECT_EQ(s.kind, c.kind) << c.text;
    EXPECT_EQ(s.Shown(), c.shown) << c.text;
  }
}

TEST(EndpointName, FilePattern) {
  // 2024-02-29 23:59:30 UTC.
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1709251170));
  EXPECT_EQ(ExpandPattern("log/%Y-%m-%d_%H%M.rtcm3", t), "log/2024-02-29_2359.rtcm3");
  EXPECT_EQ(ExpandPattern("100%%_%x_%", t), "100%_%x_%");
  EXPECT_NE(ExpandPattern("%H", t), ExpandPattern("%H", t + 1min));
}

}  // namespace
}  // namespace relay
