// orvtool relay as built, between the receiver simulator and independent
// NTRIP peers: rtklib's str2str (a revision-1 client, and a caster) and
// curl (an HTTP/1.1 client that decodes chunks). Loopback only, free ports,
// every process stopped by the test; a missing peer skips its test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/testsupport/child_posix.h"
#include "internal/testsupport/sock_posix.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;

const fs::path kRxsim = fs::path(ORVTOOL_BIN).parent_path() / "orvello-rxsim";

using testsupport::FreePort;

std::string findPeer(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const fs::path p = fs::path(dir) / name;
    if (fs::exists(p)) return p.string();
  }
  return "";
}

class RelayEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // Peers first, then what they read from.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) it->reset();
  }

  Child& start(std::vector<std::string> argv, const std::string& name) {
    children_.push_back(std::make_unique<Child>(argv, dir_.Path(), name));
    EXPECT_TRUE(children_.back()->Started()) << name;
    return *children_.back();
  }

  std::string simulator() {
    Child& sim = start({kRxsim.string(), "-station", "-rate", "200ms"}, "sim");
    const std::string dev = testsupport::SimulatorDevice(sim);
    EXPECT_NE(dev, "") << sim.Err();
    return dev;
  }

  std::string file(const std::string& name) { return testsupport::ReadText((dir_.Path() / name).string()); }
  std::string path(const std::string& name) { return (dir_.Path() / name).string(); }

  testsupport::TempDir dir_{"relay-e2e"};
  std::vector<std::unique_ptr<Child>> children_;
};

// What a peer received is a stretch of what the relay read, at least `min`
// bytes of it: nothing altered, nothing left out in between.
void expectStretch(const std::string& got, const std::string& all, std::size_t min, const std::string& who) {
  EXPECT_GE(got.size(), min) << who;
  EXPECT_TRUE(!got.empty() && all.find(got) != std::string::npos)
      << who << ": " << got.size() << " bytes not found in " << all.size();
}

TEST_F(RelayEndToEnd, CasterServesStr2strAndCurl) {
  const std::string str2str = findPeer("str2str"), curl = findPeer("curl");
  if (str2str.empty() || curl.empty()) GTEST_SKIP() << "str2str (rtklib) or curl is not installed";
  const std::string dev = simulator();
  const int port = FreePort();
  const std::string base = "ntripc://127.0.0.1:" + std::to_string(port) + "/BASE";
  Child& relay = start({ORVTOOL_BIN, "relay", "-from", dev, "-to", base, "-to", "file:" + path("log.rtcm3")}, "relay");
  ASSERT_TRUE(relay.WaitFor(base + ": listening")) << relay.Out() << relay.Err();

  Child& rover = start({str2str, "-in", "ntrip://127.0.0.1:" + std::to_string(port) + "/BASE", "-out",
                        "file://" + path("str2str.rtcm3")},
                       "str2str");
  Child& http = start({curl, "-s", "-N", "--max-time", "4", "-H", "Ntrip-Version: Ntrip/2.0",
                       "http://127.0.0.1:" + std::to_string(port) + "/BASE", "-o", path("curl.rtcm3")},
                      "curl");
  EXPECT_TRUE(relay.WaitFor("2 clients", 5s)) << relay.Out();
  EXPECT_EQ(http.Wait(10s), 28) << "curl ends at its --max-time";  // 28: time-out, as asked
  rover.Signal(SIGTERM);
  rover.Wait(5s);
  // The table, read while the stream runs, lists it as it is.
  Child& table = start({curl, "-s", "--max-time", "3", "-H", "Ntrip-Version: Ntrip/2.0",
                        "http://127.0.0.1:" + std::to_string(port) + "/"},
                       "table");
  EXPECT_EQ(table.Wait(5s), 0);
  EXPECT_NE(table.Out().find("STR;BASE;BASE;RTCM 3.2;"), std::string::npos) << table.Out();
  EXPECT_NE(table.Out().find("ENDSOURCETABLE"), std::string::npos) << table.Out();

  relay.Signal(SIGINT);
  EXPECT_EQ(relay.Wait(10s), 0) << relay.Err();
  EXPECT_NE(relay.Out().find("relay summary\n"), std::string::npos) << relay.Out();
  const std::string all = file("log.rtcm3");
  expectStretch(file("str2str.rtcm3"), all, 1000, "str2str");
  expectStretch(file("curl.rtcm3"), all, 1000, "curl");
}

// rtklib's caster answers ICY 200 OK to our revision-2 request; the relay
// takes the stream as revision 1 and passes it on unchanged.
TEST_F(RelayEndToEnd, ReadsStr2strsCaster) {
  const std::string str2str = findPeer("str2str");
  if (str2str.empty()) GTEST_SKIP() << "str2str (rtklib) is not installed";
  const std::string dev = simulator();
  const int port = FreePort();
  // str2str names a pseudo-terminal without its /dev/.
  const std::string serial = "serial://" + dev.substr(std::string("/dev/").size()) + ":230400";
  start({str2str, "-in", serial, "-out", "ntripc://:" + std::to_string(port) + "/BASE", "-out",
         "file://" + path("caster-in.rtcm3")},
        "caster");
  Child& relay = start({ORVTOOL_BIN, "relay", "-from", "ntrip://127.0.0.1:" + std::to_string(port) + "/BASE", "-to",
                        "file:" + path("got.rtcm3"), "-for", "4s", "-json"},
                       "relay");
  EXPECT_EQ(relay.Wait(15s), 0) << relay.Out() << relay.Err();
  EXPECT_NE(relay.Out().find("\"state\": \"connected\""), std::string::npos) << relay.Out();
  // The caster's own log runs on after the relay stopped reading.
  std::this_thread::sleep_for(300ms);
  expectStretch(file("got.rtcm3"), file("caster-in.rtcm3"), 1000, "relay");
}

// The password comes from the environment and shows nowhere: not in the
// view, the summary or the errors, while the URL is shown with its user.
TEST_F(RelayEndToEnd, PasswordNeverShown) {
  const int port = FreePort();
  ::setenv("ORVTOOL_NTRIP_PASSWORD", "s3cret-pw", 1);
  Child& relay = start({ORVTOOL_BIN, "relay", "-from", "ntrip://alice@127.0.0.1:" + std::to_string(port) + "/BASE",
                        "-to", "file:" + path("x"), "-for", "1s", "-json"},
                       "relay");
  EXPECT_EQ(relay.Wait(10s), 0);
  ::unsetenv("ORVTOOL_NTRIP_PASSWORD");
  EXPECT_NE(relay.Out().find("ntrip://alice@127.0.0.1:" + std::to_string(port) + "/BASE"), std::string::npos)
      << relay.Out();
  EXPECT_NE((relay.Out() + relay.Err()).find("connection refused"), std::string::npos) << relay.Out();
  EXPECT_EQ(relay.Out().find("s3cret"), std::string::npos) << relay.Out();
  EXPECT_EQ(relay.Err().find("s3cret"), std::string::npos) << relay.Err();
}

// The whole chain without hardware: a station, the relay's caster, a second
// relay as the rover's NTRIP client, and a simulated rover that reports its
// fix in GGA, read back and sent on to the caster.
TEST_F(RelayEndToEnd, RoverFedFromTheCasterKeepsAFixedSolution) {
  const std::string station = simulator();
  Child& roverSim = start({kRxsim.string(), "-rover", "-rover-float", "1s", "-rover-fixed", "2s"}, "rover");
  const std::string rover = testsupport::SimulatorDevice(roverSim);
  ASSERT_NE(rover, "") << roverSim.Err();
  const int port = FreePort();
  const std::string base = "ntripc://127.0.0.1:" + std::to_string(port) + "/BASE";
  Child& caster = start({ORVTOOL_BIN, "relay", "-from", station, "-to", base}, "base");
  ASSERT_TRUE(caster.WaitFor(base + ": listening")) << caster.Out() << caster.Err();
  Child& client = start({ORVTOOL_BIN, "relay", "-from", "ntrip://127.0.0.1:" + std::to_string(port) + "/BASE", "-to",
                         rover, "-gga-every", "1s", "-for", "14s", "-expect", "fix=fixed,fix>=float", "-json"},
                        "client");
  ASSERT_EQ(client.Wait(30s), 0) << client.Out() << client.Err();
  const nlohmann::json j = nlohmann::json::parse(client.Out());
  EXPECT_EQ(j["rover"]["fix"], "fixed") << j.dump();
  EXPECT_EQ(j["rover"]["endpoint"], rover);
  EXPECT_GE(j["endpoints"][0]["gga_sent"].get<int>(), 5) << j.dump();
  ASSERT_EQ(j["expectations"].size(), 2u);
  EXPECT_TRUE(j["expectations"][0]["ok"].get<bool>()) << j.dump();
  // The pipe's events tell each change of the rover's fix, in order.
  const std::string events = client.Err();
  const std::size_t single = events.find(rover + ": rover single"), fixed = events.find(rover + ": rover fixed");
  EXPECT_NE(single, std::string::npos) << events;
  EXPECT_NE(fixed, std::string::npos) << events;
  EXPECT_LT(events.find(rover + ": rover float"), fixed) << events;
}

// A given position goes to a revision-1 caster (a stub that takes one
// client) as a GGA after its reply, every -gga-every.
TEST_F(RelayEndToEnd, SendsAGivenPositionToTheCaster) {
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t n = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &n);
  ::listen(lfd, 1);
  std::string got;  // the stub's, read once it has returned
  std::thread stub([&] {
    const int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) return;
    timeval tv{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    bool replied = false;
    for (int i = 0; i < 50 && (!replied || std::count(got.begin(), got.end(), '$') < 2); ++i) {
      const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
      if (k == 0) break;
      if (k > 0) got.append(buf, static_cast<std::size_t>(k));
      if (!replied && got.find("\r\n\r\n") != std::string::npos) {
        ::send(fd, "ICY 200 OK\r\n", 12, MSG_NOSIGNAL);
        replied = true;
        got.clear();
      }
    }
    ::close(fd);
  });
  Child& relay = start({ORVTOOL_BIN, "relay", "-from",
                        "ntrip://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/BASE", "-to", "file:" + path("x"),
                        "-gga-position", "46.5,-7.25,550", "-gga-every", "1s", "-for", "4s", "-json"},
                       "relay");
  stub.join();
  ::close(lfd);
  EXPECT_EQ(relay.Wait(10s), 0) << relay.Err();
  const std::size_t first = got.find("$GPGGA,");
  ASSERT_NE(first, std::string::npos) << got;
  EXPECT_EQ(got.substr(first + 17, 54), "4630.00000,N,00715.00000,W,1,12,1.0,550.000,M,0.0,M,,*") << got;
  EXPECT_NE(got.find("\r\n$GPGGA,", first), std::string::npos) << got;  // and again
}

// A caster that restarts: the rover's client says why it waits, tries again
// no sooner than 10 s after its last attempt, and carries on where it was
// (its counts and its log going on).
TEST_F(RelayEndToEnd, TheClientComesBackAfterTheCasterRestarts) {
  const std::string dev = simulator();
  const int port = FreePort();
  const std::string base = "ntripc://127.0.0.1:" + std::to_string(port) + "/BASE";
  Child& first = start({ORVTOOL_BIN, "relay", "-from", dev, "-to", base}, "caster1");
  ASSERT_TRUE(first.WaitFor(base + ": listening")) << first.Out() << first.Err();
  const std::string mount = "ntrip://127.0.0.1:" + std::to_string(port) + "/BASE";
  Child& client = start({ORVTOOL_BIN, "relay", "-from", mount, "-to", "file:" + path("got.rtcm3"), "-for", "16s",
                         "-json"},
                        "client");
  // With -json the events are on standard error.
  for (int i = 0; i < 100 && client.Err().find(mount + ": connected") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(client.Err().find(mount + ": connected"), std::string::npos) << client.Err();
  std::this_thread::sleep_for(1s);
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(10s), 0) << first.Err();
  const std::size_t before = file("got.rtcm3").size();
  Child& second = start({ORVTOOL_BIN, "relay", "-from", dev, "-to", base}, "caster2");
  ASSERT_TRUE(second.WaitFor(base + ": listening")) << second.Out() << second.Err();
  ASSERT_EQ(client.Wait(30s), 0) << client.Err();
  const std::string events = client.Err();
  const std::size_t retry = events.find(mount + ": retry in ");
  ASSERT_NE(retry, std::string::npos) << events;
  // The first retry's pause: what is left of the 10 s since the connect,
  // or the 2 s (jittered down) once those have passed; never more.
  const int pause = std::stoi(events.substr(retry + mount.size() + 11));
  EXPECT_GE(pause, 1) << events;
  EXPECT_LE(pause, 10) << events;
  EXPECT_NE(events.find(mount + ": connected", retry), std::string::npos) << events;
  const nlohmann::json j = nlohmann::json::parse(client.Out());
  EXPECT_EQ(j["endpoints"][0]["connects"], 2) << j.dump();
  EXPECT_EQ(j["endpoints"][0]["state"], "connected") << j.dump();
  EXPECT_GT(file("got.rtcm3").size(), before + 500);
  second.Signal(SIGINT);
  second.Wait(10s);
}

// Counts the places `part` occurs in `s`.
std::size_t occurrences(const std::string& s, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// On a terminal (a tmux pane of its own server) the rows are redrawn in
// place: each endpoint's row stands once on the screen however many seconds
// went by, no pipe lines come, and the summary takes the screen's place.
TEST_F(RelayEndToEnd, ATerminalGetsRowsRedrawnInPlace) {
  const std::string tmux = findPeer("tmux");
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  const std::string dev = simulator();
  const std::string sock = path("tmux.sock"), log = path("log.rtcm3");
  const std::string command = std::string(ORVTOOL_BIN) + " relay -from " + dev + " -to file:" + log +
                              " -for 4s; echo relay-ended; sleep 30";
  // The pane's server is ours alone (its own socket), and ends with the test.
  struct Server {
    std::string tmux, sock;
    std::filesystem::path dir;
    ~Server() { Child({tmux, "-S", sock, "kill-server"}, dir, "kill").Wait(5s); }
  } server{tmux, sock, dir_.Path()};
  const auto tmuxRun = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "-u", "TMUX", tmux, "-S", sock, "-f", "/dev/null"});
    Child c(args, dir_.Path(), "tmux");
    EXPECT_EQ(c.Wait(5s), 0) << c.Err();
    return c.Out();
  };
  tmuxRun({"new-session", "-d", "-x", "150", "-y", "30", command});
  std::this_thread::sleep_for(2500ms);
  const std::string live = tmuxRun({"capture-pane", "-p"});
  EXPECT_EQ(occurrences(live, "relay  up "), 1u) << live;
  EXPECT_EQ(occurrences(live, "from " + dev + " "), 1u) << live;
  EXPECT_EQ(occurrences(live, "to   " + log + " "), 1u) << live;
  EXPECT_NE(live.find("s  " + dev + ": connected"), std::string::npos) << live;  // the changes, below
  EXPECT_EQ(live.find("relay: "), std::string::npos) << live;
  std::string after;
  for (int i = 0; i < 50 && after.find("relay-ended") == std::string::npos; ++i) {
    std::this_thread::sleep_for(200ms);
    after = tmuxRun({"capture-pane", "-p"});
  }
  EXPECT_EQ(after.find("relay  up "), std::string::npos) << after;
  EXPECT_EQ(after.find("relay summary\n"), 0u) << after;
  EXPECT_EQ(occurrences(after, "  to   " + log + ": "), 1u) << after;
}

}  // namespace
