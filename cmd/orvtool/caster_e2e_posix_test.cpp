// orvtool caster as built, fed by rtklib's str2str uploading as an NTRIP
// server (revision 1) and read by orvtool relay (both revisions) and curl
// (HTTP/1.1, chunks): the bytes arrive equal; wrong passwords of a source
// and of rovers are refused and shown nowhere. Loopback only, the port the
// caster picked, every process stopped by the test; a missing peer skips.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/child_posix.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;

// The receiver simulator is expected in the same directory as the orvtool binary.
const fs::path kRxsim = fs::path(ORVTOOL_BIN).parent_path() / "orvello-rxsim";

// Looks in two fixed directories, not along PATH; an empty result makes the test skip.
std::string findPeer(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const fs::path p = fs::path(dir) / name;
    if (fs::exists(p)) return p.string();
  }
  return "";
}

class CasterEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // Stops the newest first, so readers and sources go before the simulator and the caster they
    // depend on.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) it->reset();
    ::unsetenv("ORVTOOL_NTRIP_PASSWORD");
  }

  // The vector holds pointers, so the returned reference stays good when later starts make the
  // vector grow.
  Child& start(std::vector<std::string> argv, const std::string& name, const testsupport::Stdio& io = {}) {
    children_.push_back(std::make_unique<Child>(argv, dir_.Path(), name, io));
    EXPECT_TRUE(children_.back()->Started()) << name;
    return *children_.back();
  }

  // NAME's line in FILE, its password given on standard input.
  void addUser(const std::string& file, const std::string& name, const std::string& password) {
    const std::string in = path(name + ".pw");
    // The stream is a temporary, closed at the end of this statement, so the line is on disk
    // before the file is opened for reading.
    std::ofstream(in) << password << "\n";
    const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    testsupport::Stdio io;
    io.in = fd;
    Child& c = start({ORVTOOL_BIN, "caster", "-add-user", path(file), name}, "add-" + name, io);
    // Waiting here means the credential file is complete before a caster is started on it, and the
    // descriptor is not closed until the child is done.
    EXPECT_EQ(c.Wait(20s), 0) << c.Err();
    ::close(fd);
  }

  // Starts the caster on a port of the system's choice and returns it.
  int caster(Child*& c, std::vector<std::string> extra) {
    std::vector<std::string> argv = {ORVTOOL_BIN, "caster", "-listen", "127.0.0.1:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    c = &start(argv, "caster");
    // Zero stands for failure, which is unambiguous because the system never picks port 0.
    if (!c->WaitFor("caster: listening on 127.0.0.1:", 10s)) return 0;
    const std::string out = c->Out();
    const std::size_t at = out.find("127.0.0.1:") + 10;
    return std::stoi(out.substr(at, out.find('\n', at) - at));
  }

  std::string file(const std::string& name) { return testsupport::ReadText(path(name)); }
  std::string path(const std::string& name) { return (dir_.Path() / name).string(); }

  testsupport::TempDir dir_{"caster-e2e"};
  std::vector<std::unique_ptr<Child>> children_;
};

// A reader joins and leaves in mid-stream, so what it got must be one unbroken piece of the log,
// not all of it. The minimum keeps a few chance bytes from passing, and the test for empty is
// needed because an empty string is found in any text.
void expectStretch(const std::string& got, const std::string& all, std::size_t min, const std::string& who) {
  EXPECT_GE(got.size(), min) << who;
  EXPECT_TRUE(!got.empty() && all.find(got) != std::string::npos)
      << who << ": " << got.size() << " bytes not found in " << all.size();
}

TEST_F(CasterEndToEnd, Str2strUploadsRelayAndCurlReadBothRevisions) {
  const std::string str2str = findPeer("str2str"), curl = findPeer("curl");
  if (str2str.empty() || curl.empty()) GTEST_SKIP() << "str2str (rtklib) or curl is not installed";
  addUser("rovers.txt", "rover1", "rover-pw");
  addUser("sources.txt", "BASE", "base-pw");
  EXPECT_EQ(file("rovers.txt").find("rover-pw"), std::string::npos);
  Child* cast = nullptr;
  // The files are read when the caster starts, so both users have to be added before this.
  const int port = caster(cast, {"-users", path("rovers.txt"), "-sources", path("sources.txt")});
  ASSERT_NE(port, 0) << cast->Out() << cast->Err();
  const std::string at = "127.0.0.1:" + std::to_string(port);

  Child& sim = start({kRxsim.string(), "-station", "-rate", "200ms"}, "sim");
  const std::string dev = testsupport::SimulatorDevice(sim);
  ASSERT_NE(dev, "") << sim.Err();
  // str2str names a pseudo-terminal without its /dev/; it also logs what it read.
  const std::string serial = "serial://" + dev.substr(std::string("/dev/").size()) + ":230400";
  // Runs before the right source and is stopped before that one starts. Two readers of one
  // pseudo-terminal would split its bytes between them, and a further attempt would raise the
  // count of refused sources, which the summary check expects to be 1.
  start({str2str, "-in", serial, "-out", "ntrips://:wrong-pw@" + at + "/BASE"}, "bad-source");
  EXPECT_TRUE(cast->WaitFor("upload to BASE from 127.0.0.1:", 10s)) << cast->Out();
  EXPECT_NE(cast->Out().find("refused: bad password"), std::string::npos) << cast->Out();
  children_.back()->Signal(SIGTERM);
  children_.back()->Wait(5s);
  // One str2str both uploads the stream and logs it, so base.rtcm3 is the reference for what the
  // readers receive.
  start({str2str, "-in", serial, "-out", "ntrips://:base-pw@" + at + "/BASE", "-out", "file://" + path("base.rtcm3")},
        "source");
  // Fatal, because a reader that asks for a mountpoint not on air gets the sourcetable instead of
  // the stream.
  ASSERT_TRUE(cast->WaitFor("BASE: on air from", 10s)) << cast->Out();

  ::setenv("ORVTOOL_NTRIP_PASSWORD", "rover-pw", 1);
  // A child takes its copy of the environment when it starts, so the password has to be set before
  // this and can be changed afterwards without touching the running relays.
  Child& rev2 = start({ORVTOOL_BIN, "relay", "-from", "ntrip://rover1@" + at + "/BASE", "-to",
                       "file:" + path("rev2.rtcm3"), "-for", "4s"},
                      "rev2");
  Child& rev1 = start({ORVTOOL_BIN, "relay", "-ntrip", "1", "-from", "ntrip://rover1@" + at + "/BASE", "-to",
                       "file:" + path("rev1.rtcm3"), "-for", "4s"},
                      "rev1");
  ::setenv("ORVTOOL_NTRIP_PASSWORD", "wrong-pw", 1);
  // Without -no-reconnect the relay could try again, and the test needs one refusal that ends it
  // with status 1.
  Child& refused = start({ORVTOOL_BIN, "relay", "-no-reconnect", "-from", "ntrip://rover1@" + at + "/BASE", "-to",
                          "file:" + path("refused.rtcm3")},
                         "refused");
  ::unsetenv("ORVTOOL_NTRIP_PASSWORD");
  // The stream has no end, so --max-time stops curl, whose exit code for that is 28. -N keeps it
  // from buffering the output.
  Child& http = start({curl, "-s", "-N", "--max-time", "4", "-u", "rover1:rover-pw", "-H", "Ntrip-Version: Ntrip/2.0",
                       "http://" + at + "/BASE", "-o", path("curl.rtcm3")},
                      "curl");
  // With -i the response head is part of the output, so the checks below can see the status line
  // and that no body follows. Without -f curl counts a 401 as a completed transfer and exits 0.
  Child& denied = start({curl, "-s", "-i", "--max-time", "4", "-u", "rover1:nope", "-H", "Ntrip-Version: Ntrip/2.0",
                         "http://" + at + "/BASE"},
                        "denied");
  EXPECT_EQ(rev2.Wait(15s), 0) << rev2.Out() << rev2.Err();
  EXPECT_EQ(rev1.Wait(15s), 0) << rev1.Out() << rev1.Err();
  EXPECT_EQ(refused.Wait(15s), 1) << refused.Out() << refused.Err();
  EXPECT_NE((refused.Out() + refused.Err()).find("caster: login refused for rover1"), std::string::npos)
      << refused.Out() << refused.Err();
  EXPECT_EQ(http.Wait(10s), 28) << "curl ends at its --max-time";
  EXPECT_EQ(denied.Wait(10s), 0);
  EXPECT_TRUE(denied.Out().starts_with("HTTP/1.1 401 Unauthorized\r\n")) << denied.Out();
  EXPECT_TRUE(denied.Out().ends_with("\r\n\r\n")) << "nothing after the head: " << denied.Out();

  cast->Signal(SIGTERM);
  EXPECT_EQ(cast->Wait(10s), 0) << cast->Err();
  // The caster's log of what it read runs on a moment after the rovers stopped.
  std::this_thread::sleep_for(300ms);
  // Read after the pause, so the log has caught up with the last bytes the readers took.
  const std::string all = file("base.rtcm3");
  expectStretch(file("rev2.rtcm3"), all, 1000, "relay, revision 2");
  expectStretch(file("rev1.rtcm3"), all, 1000, "relay, revision 1");
  expectStretch(file("curl.rtcm3"), all, 1000, "curl");
  const std::string out = cast->Out() + cast->Err();
  EXPECT_NE(out.find("caster summary (127.0.0.1:"), std::string::npos) << out;
  // The two rovers are the relay and the curl with wrong passwords; the source is the first
  // str2str.
  EXPECT_NE(out.find("refused: 2 rovers, 1 source;"), std::string::npos) << out;
  // The header name is searched for as well, which would show up if a request were printed whole.
  for (const std::string secret : {"rover-pw", "base-pw", "wrong-pw", "nope", "Authorization"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in " << out;
  }
}

}  // namespace
