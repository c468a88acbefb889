// send, baud and monitor as built, reaching simulated receivers through
// Debian's ser2net, a serial device server with a raw TCP and a Telnet COM
// port control accepter in front of the simulator's pseudo-terminals.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/als/wire.h"
#include "internal/testsupport/child_posix.h"
#include "internal/testsupport/tempdir.h"
#include "internal/text/hex.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;

const fs::path kRxsim = fs::path(ORVTOOL_BIN).parent_path() / "orvello-rxsim";

std::string findSer2net() {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
    const fs::path p = fs::path(dir) / "ser2net";
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// A loopback port nobody listens on now (the system picks it).
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// Whether something listens on the loopback port: binding it fails. Asked
// this way, the server opens no device for the question.
bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(fd);
  return taken;
}

class RemoteEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ser2net_ = findSer2net();
    if (ser2net_.empty()) GTEST_SKIP() << "ser2net is not installed (Debian: apt-get install ser2net)";
  }

  // Starts one simulator playing n receivers and returns their devices.
  std::vector<std::string> startSims(int n, std::vector<std::string> args) {
    args.insert(args.begin(), {kRxsim.string(), "-count", std::to_string(n)});
    sims_.push_back(std::make_unique<Child>(args, dir_, "sim" + std::to_string(sims_.size())));
    EXPECT_TRUE(sims_.back()->Started());
    std::vector<std::string> devices;
    static const std::regex device("device: (\\S+)");
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      const std::string out = sims_.back()->Out();
      devices.assign(std::sregex_token_iterator(out.begin(), out.end(), device, 1), std::sregex_token_iterator());
      if (static_cast<int>(devices.size()) == n) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(static_cast<int>(devices.size()), n) << sims_.back()->Out() << sims_.back()->Err();
    return devices;
  }

  struct Link {
    bool telnet;
    std::string device;
    int port = 0;
    std::string speed = "230400";
  };

  // Writes ser2net's configuration for the links, picking their ports once.
  void configure(std::vector<Link>& links) {
    std::string yaml;
    std::set<int> taken;
    for (std::size_t i = 0; i < links.size(); ++i) {
      Link& l = links[i];
      // The system may give a port it gave before, once its socket is closed.
      while (l.port == 0 || !taken.insert(l.port).second) l.port = freePort();
      yaml += "connection: &c" + std::to_string(i) + "\n  accepter: " + (l.telnet ? "telnet(rfc2217)," : "") +
              "tcp,127.0.0.1," + std::to_string(l.port) + "\n  connector: serialdev," + l.device + "," + l.speed +
              "n81,local\n";
    }
    std::ofstream(dir_ / "ser2net.yaml") << yaml;
    links_ = links;
  }

  // Starts ser2net in the foreground and waits until it listens on every port.
  void startServer() {
    server_ = std::make_unique<Child>(std::vector<std::string>{ser2net_, "-n", "-c", (dir_ / "ser2net.yaml").string(),
                                                               "-P", (dir_ / "ser2net.pid").string()},
                                      dir_, "ser2net");
    ASSERT_TRUE(server_->Started());
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      bool all = true;
      for (const Link& l : links_) all = all && listening(l.port);
      if (all) return;
      ASSERT_TRUE(server_->Running()) << server_->Err();
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "ser2net did not listen within 10 s: " << server_->Err();
  }

  void stopServer() {
    if (!server_) return;
    server_->Signal(SIGTERM);
    server_->Wait(10s);
    server_.reset();
  }

  void TearDown() override { stopServer(); }

  std::string url(const Link& l) const {
    return std::string(l.telnet ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(l.port);
  }

  std::unique_ptr<Child> tool(std::vector<std::string> args, const std::string& name = "orvtool") {
    args.insert(args.begin(), ORVTOOL_BIN);
    auto c = std::make_unique<Child>(args, dir_, name);
    EXPECT_TRUE(c->Started());
    return c;
  }

  // Three commands, on lines 2, 3 and 4.
  std::string file() {
    const fs::path p = dir_ / "base.cmd";
    std::string body = "# base\n";
    for (std::uint8_t sub = 1; sub <= 3; ++sub) body += text::HexBytes(als::Encode(6, sub, {})) + "\n";
    std::ofstream(p) << body;
    return p.string();
  }

  testsupport::TempDir tmp_{"orvtool_remote"};
  const fs::path dir_ = tmp_.Path();
  std::string ser2net_;
  std::vector<std::unique_ptr<Child>> sims_;
  std::vector<Link> links_;
  std::unique_ptr<Child> server_;
};

TEST_F(RemoteEndToEnd, SendConfiguresReceiversBehindTheServerOverRfc2217AndRawTcp) {
  const std::vector<std::string> devices = startSims(2, {"-nak", "2", "-faulty", "2"});
  ASSERT_EQ(devices.size(), 2u);
  std::vector<Link> links = {{true, devices[0]}, {false, devices[1]}};
  configure(links);
  startServer();
  auto good = tool({"send", "-d", url(links[0]), file()}, "rfc2217");
  EXPECT_EQ(good->Wait(30s), 0) << good->Out() << good->Err();
  EXPECT_NE(good->Out().find("3 commands: 3 ACK, 0 NAK, 0 unanswered\n"), std::string::npos) << good->Out();
  auto refused = tool({"send", "-d", url(links[1]), file()}, "tcp");
  EXPECT_EQ(refused->Wait(30s), 1) << refused->Out() << refused->Err();
  EXPECT_NE(refused->Out().find("NAK (line 3)"), std::string::npos) << refused->Out();
  EXPECT_NE(refused->Out().find("to " + url(links[1]) + " at 230400 baud"), std::string::npos) << refused->Out();
}

// The far port is set to each speed in turn; the simulator talks at 115200
// whatever ser2net's own configuration says.
TEST_F(RemoteEndToEnd, BaudOverRfc2217FindsTheReceiversSpeed) {
  const std::vector<std::string> devices = startSims(1, {"-baud", "115200", "-station", "-nmea", "GGA,RMC", "-rate",
                                                         "300ms"});
  ASSERT_EQ(devices.size(), 1u);
  std::vector<Link> links = {{true, devices[0]}};
  configure(links);
  startServer();
  auto run = tool({"baud", "-d", url(links[0]), "-rates", "230400,9600,115200,57600", "-listen", "1200ms"});
  EXPECT_EQ(run->Wait(60s), 0) << run->Out() << run->Err();
  EXPECT_TRUE(run->Out().ends_with("best rate: 115200\n")) << run->Out();
}

// A capture's 0xFF bytes are doubled by the Telnet server and must arrive
// single; over raw TCP they pass as they are.
TEST_F(RemoteEndToEnd, AReplayedCaptureArrivesByteExactOverBoth) {
  const fs::path capture = fs::path(ORVELLO_SOURCE_DIR) / "testdata/rtcm/gnssconv_trimble.rtcm";
  std::ifstream in(capture, std::ios::binary);
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(std::count(want.begin(), want.end(), '\xFF'), 1000);
  for (const bool telnet : {true, false}) {
    SCOPED_TRACE(telnet ? "rfc2217" : "tcp");
    // The stream starts a second after the server opens the device: the
    // monitor is connected and set up by then.
    const std::vector<std::string> devices = startSims(1, {"-replay", capture.string(), "-replay-rate", "200000",
                                                           "-stream-delay", "1s"});
    ASSERT_EQ(devices.size(), 1u);
    std::vector<Link> links = {{telnet, devices[0]}};
    configure(links);
    startServer();
    const fs::path raw = dir_ / (telnet ? "rfc2217.raw" : "tcp.raw");
    auto run = tool({"monitor", "-d", url(links[0]), "-for", "3s", "-json", "-raw", raw.string()});
    EXPECT_EQ(run->Wait(30s), 0) << run->Out() << run->Err();
    std::ifstream got(raw, std::ios::binary);
    const std::string have((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>());
    EXPECT_EQ(have.size(), want.size());
    EXPECT_TRUE(have == want) << "the recording differs from the capture";
    stopServer();
    sims_.clear();
  }
}

TEST_F(RemoteEndToEnd, MonitorReconnectsAcrossAServerRestartAndItsCountsGoOn) {
  const std::vector<std::string> devices = startSims(1, {"-rtcm", "1005", "-rate", "200ms"});
  ASSERT_EQ(devices.size(), 1u);
  std::vector<Link> links = {{true, devices[0]}};
  configure(links);
  startServer();
  auto run = tool({"monitor", "-d", url(links[0]), "-for", "5s", "-json"});
  std::this_thread::sleep_for(1500ms);
  stopServer();
  std::this_thread::sleep_for(1s);
  startServer();
  EXPECT_EQ(run->Wait(30s), 0) << run->Out() << run->Err();
  nlohmann::json got = nlohmann::json::parse(run->Out(), nullptr, false);
  ASSERT_FALSE(got.is_discarded()) << run->Out();
  EXPECT_EQ(got["reconnects"], 1) << run->Out();
  ASSERT_EQ(got["rtcm"].size(), 1u) << run->Out();
  // About 7 frames before the restart and 12 after it.
  EXPECT_GE(got["rtcm"][0]["count"].get<int>(), 12) << "counting went on after the restart";
  EXPECT_FALSE(got.contains("error"));
}

// A fleet file names 64 receivers behind one server, half over Telnet and
// half over raw TCP; one refuses a command. Each row, the summary and both
// reports carry the name beside the port.
TEST_F(RemoteEndToEnd, AFleetOfSixtyFourFromADevicesFileIsReportedByName) {
  constexpr int kFleet = 64;
  const std::vector<std::string> devices = startSims(kFleet, {"-nak", "2,4", "-faulty", "7"});
  ASSERT_EQ(devices.size(), static_cast<std::size_t>(kFleet));
  std::vector<Link> links;
  for (int i = 0; i < kFleet; ++i) links.push_back({i % 2 == 0, devices[static_cast<std::size_t>(i)]});
  configure(links);
  startServer();
  std::string fleet = "# the test fleet\n";
  for (int i = 0; i < kFleet; ++i)
    fleet += url(links[static_cast<std::size_t>(i)]) + " mast-" + std::to_string(i) + "\n";
  std::ofstream(dir_ / "fleet.txt") << fleet;
  for (const char* report : {"r.json", "r.csv"}) {
    SCOPED_TRACE(report);
    // The simulator counts commands per receiver over both runs: the seventh
    // refuses the second command of each run (its second and fourth: a run
    // stops at the refusal).
    auto run = tool({"send", "-devices", (dir_ / "fleet.txt").string(), "-i", "0", "-report", (dir_ / report).string(),
                     file()});
    EXPECT_EQ(run->Wait(120s), 1) << run->Out() << run->Err();
    const std::string out = run->Out();
    const std::string refused = url(links[6]) + " mast-6";
    EXPECT_NE(out.find(std::to_string(kFleet) + " devices: " + std::to_string(kFleet - 1) +
                       " configured, 1 failed\n  " + refused + ": line 3 NAK"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(url(links[0]) + " mast-0: "), std::string::npos) << out;
    std::ifstream in(dir_ / report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (std::string(report) == "r.json") {
      const nlohmann::json r = nlohmann::json::parse(text, nullptr, false);
      ASSERT_EQ(r["devices"].size(), static_cast<std::size_t>(kFleet)) << text;
      for (int i = 0; i < kFleet; ++i) {
        const auto& d = r["devices"][static_cast<std::size_t>(i)];
        EXPECT_EQ(d["port"], url(links[static_cast<std::size_t>(i)]));
        EXPECT_EQ(d["name"], "mast-" + std::to_string(i));
        EXPECT_EQ(d["ok"], i != 6) << i;
      }
    } else {
      EXPECT_TRUE(text.starts_with("port,name,serial,usb,ok,failed_line,answer,started,ended\r\n")) << text;
      EXPECT_NE(text.find(url(links[6]) + ",mast-6,,,false,3,NAK,"), std::string::npos) << text;
    }
  }
}

}  // namespace
