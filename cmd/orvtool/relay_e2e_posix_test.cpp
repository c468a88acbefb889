// orvtool relay as built, between the receiver simulator and independent
// NTRIP peers: rtklib's str2str (a revision-1 client, and a caster) and
// curl (an HTTP/1.1 client that decodes chunks). Loopback only, free ports,
// every process stopped by the test; a missing peer skips its test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
