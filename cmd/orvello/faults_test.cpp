// The configuration run and the dump over a port that misbehaves, many seeds
// each: whatever the faults, a command byte reaches the device once and in
// order or the run fails with one of its own messages, success means every
// command was answered, a delivered byte is printed once and in order, and
// nothing hangs or spins.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvello/dump.h"
#include "cmd/orvello/run.h"
#include "internal/testsupport/faultport.h"
#include "internal/testsupport/ports.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace orvello {
namespace {

using testsupport::Bytes;
using testsupport::FaultPort;
using testsupport::Faults;
using Clock = std::chrono::steady_clock;

const char* const kCommands[] = {
    "F1 D9 06 00 06 00 01 00 00 84 03 00 94 04", "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD",
    "F1 D9 06 01 04 00 F8 35 04 01 3D D7",       "F1 D9 06 01 04 00 F8 3F 04 01 47 F5",
    "F1 D9 06 09 04 00 FF FF 00 00 11 80",
};

bool isPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Tasks on threads the test joins once the port is closed, so that no task
// of one seed outlives it into the next.
struct joinedTasks {
  std::mutex mu;
  std::vector<std::thread> threads;
  errs::Error Start(std::function<void()> body) {
    std::lock_guard<std::mutex> lk(mu);
    threads.emplace_back(std::move(body));
    return {};
  }
  void JoinAll() {
    std::lock_guard<std::mutex> lk(mu);
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
};

runEnv envFor(std::shared_ptr<FaultPort> port, std::ostream& out, joinedTasks& tasks) {
  runEnv env;
  env.captureSignals = false;
  env.out = &out;
  env.ackTimeout = std::chrono::seconds(2);
  env.startTask = [&tasks](std::function<void()> body) { return tasks.Start(std::move(body)); };
  env.openPort = [port](const serialx::Options&) {
    return std::pair<std::unique_ptr<serialx::Port>, errs::Error>(testsupport::Borrow(port), errs::Error());
  };
  return env;
}

struct runCase {
  const char* name;
  Faults faults;
  bool mustSucceed;
};

TEST(Faults, ConfigurationWritesEachCommandOnceInOrderOrFails) {
  testsupport::TempDir dir("orvello-faults");
  const testsupport::CommandFile commands = testsupport::CommandsOf(kCommands);
  const Bytes& all = commands.bytes;
  config cfg;
  cfg.device = "/dev/fault";
  cfg.baud = 230400;
  cfg.interval = std::chrono::milliseconds(1);
  cfg.readTimeout = std::chrono::milliseconds(200);
  cfg.mode = modeCustom;
  cfg.commandFile = dir.Write("cmds.cmd", commands.text);

  const runCase cases[] = {
      {"benign", Faults::Benign(0.1), true},
      {"every fault", Faults::All(0.02), false},
      {"write faults only",
       [] {
         Faults f;
         f.shortWrite = f.writeInterrupted = f.writeWouldBlock = f.writeIoError = f.slowWrite = 0.08;
         return f;
       }(),
       false},
  };
  for (const runCase& c : cases) {
    int successes = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      auto port = std::make_shared<FaultPort>(seed, c.faults);
      std::ostringstream out;
      joinedTasks tasks;
      const Clock::time_point start = Clock::now();
      runOutcome o = runConfigurationWith(cfg, envFor(port, out, tasks));
      const auto elapsed = Clock::now() - start;
      port->Close();
      tasks.JoinAll();

      const Bytes written = port->Written();
      EXPECT_TRUE(isPrefix(written, all)) << "a byte written twice, out of order or not at all";
      if (o.status == 0) {
        ++successes;
        EXPECT_EQ(written, all);
        EXPECT_EQ(port->Acknowledged(), static_cast<int>(std::size(kCommands)));
        EXPECT_NE(out.str().find("configured successfully"), std::string::npos);
      } else {
        const bool known = o.fatal.rfind("command transmission failed: write command ", 0) == 0 ||
                           o.fatal.rfind("serial read error: ", 0) == 0 ||
                           o.fatal.rfind("ALS ACK timeout after 2s: ", 0) == 0;
        EXPECT_TRUE(known) << o.fatal;
        EXPECT_FALSE(c.mustSucceed) << o.fatal;
      }
      // A run waits at most its ACK time-out past the last command.
      EXPECT_LT(elapsed, std::chrono::seconds(20));
      // A quiet read waits up to 10 ms; faulty ones return at once, but only
      // as often as faults are drawn. A reader that spins does millions.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
      EXPECT_LT(port->Counts().reads, 2 * ms + 200);
    }
    if (c.mustSucceed) {
      EXPECT_EQ(successes, 40);
    }
  }
}

// The dump's lines back to bytes.
Bytes dumped(const std::string& out) {
  Bytes b;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find("): ");
    if (line.rfind("serial dump (", 0) != 0 || colon == std::string::npos) continue;
    const Bytes part = testsupport::FromHex(line.substr(colon + 3));
    EXPECT_EQ(line, "serial dump (" + std::to_string(part.size()) + " bytes): " + line.substr(colon + 3));
    b.insert(b.end(), part.begin(), part.end());
  }
  return b;
}

TEST(Faults, DumpPrintsEveryDeliveredByteOnceInOrder) {
  Bytes stream;
  for (int i = 0; i < 300; ++i) {
    const Bytes f = testsupport::RTCMMessage(1000 + i % 30, 5 + i % 40);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  const std::pair<const char*, Faults> cases[] = {{"benign", Faults::Benign(0.1)}, {"every fault", Faults::All(0.01)}};
  for (const auto& [name, faults] : cases) {
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
      SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
      auto port = std::make_shared<FaultPort>(seed, faults);
      port->Deliver(stream);
      port->EndWith(errs::Error::New("gone"));
      std::ostringstream out;
      joinedTasks tasks;
      config cfg;
      cfg.device = "/dev/fault";
      cfg.test = true;
      runOutcome o = runSerialDumpWith(cfg, envFor(port, out, tasks));
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.fatal.rfind("serial dump read error: ", 0), 0u) << o.fatal;
      const Bytes delivered = port->Delivered();
      EXPECT_EQ(dumped(out.str()), delivered);
      EXPECT_TRUE(isPrefix(delivered, stream));
      if (o.fatal == "serial dump read error: gone") {
        EXPECT_EQ(delivered, stream);
      }
    }
  }
}

TEST(Faults, DumpOfADeviceThatKeepsEndingDoesNotSpin) {
  auto port = std::make_shared<FaultPort>(1, Faults());
  port->Deliver(testsupport::RTCMMessage(1005));
  port->EndWith(errs::EndOfStream());
  std::ostringstream out;
  joinedTasks tasks;
  config cfg;
  cfg.device = "/dev/fault";
  cfg.test = true;
  std::thread later([port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    port->EndWith(errs::Error::New("gone"));
  });
  const Clock::time_point start = Clock::now();
  runOutcome o = runSerialDumpWith(cfg, envFor(port, out, tasks));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  later.join();
  EXPECT_EQ(o.fatal, "serial dump read error: gone");
  // One read per 20 ms pause; a loop without it would do thousands.
  EXPECT_LT(port->Counts().endReads, ms / 5 + 10);
  EXPECT_EQ(dumped(out.str()), testsupport::RTCMMessage(1005));
}

}  // namespace
}  // namespace orvello
