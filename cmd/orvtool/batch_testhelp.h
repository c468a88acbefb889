// Test helper: receivers in memory for the tests of sends to several devices.
#pragma once

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/live_testhelp.h"
#include "cmd/orvtool/send.h"
#include "internal/testsupport/ports.h"
#include "internal/testsupport/tempdir.h"

namespace orvtool::batchtest {

using namespace std::chrono_literals;

inline const char* const kPlan =
    "# three commands\n"
    "F1 D9 06 01 00 00 00 00\n"
    "F1 D9 06 02 00 00 00 00\n"
    "F1 D9 06 03 00 00 00 00\n";

// Receivers in memory by device name: each answers every command with an
// ACK, or a NAK to the command its `nakAt` names (1-based); a name without
// a receiver cannot be opened.
struct Bench {
  std::map<std::string, int> nakAt;  // device -> command number refused (0: none)
  std::map<std::string, std::shared_ptr<testsupport::FakePort>> ports;
  std::mutex mu;
  std::map<std::string, int> writes;
  std::set<std::string> busy;  // devices written to but not yet to the end
  std::size_t mostBusy = 0;
  // Told of each command (device, its number) before the answer; false keeps
  // the receiver silent.
  std::function<bool(const std::string&, int)> onCommand;

  Env Make(std::ostream& out, std::ostream& err) {
    Env env{.out = out, .err = err, .capture = nullptr};
    env.display = [] { return Display::kLines; };
    env.open = [this](const serialx::Options& o) -> std::pair<std::unique_ptr<serialx::Port>, errs::Error> {
      const auto it = nakAt.find(o.Device);
      if (it == nakAt.end()) return {nullptr, errs::Error::New("no such file or directory")};
      auto port = std::make_shared<testsupport::FakePort>();
      {
        std::lock_guard<std::mutex> lk(mu);
        ports[o.Device] = port;
      }
      const std::string dev = o.Device;
      const int nak = it->second;
      port->onWrite = [this, dev, nak](testsupport::FakePort& p, const livetest::Bytes& b) {
        int n = 0;
        {
          std::lock_guard<std::mutex> lk(mu);
          n = ++writes[dev];
          busy.insert(dev);
          mostBusy = std::max(mostBusy, busy.size());
          if (n == 3 || n == nak) busy.erase(dev);
        }
        if (onCommand && !onCommand(dev, n)) return;
        p.Inject(livetest::als(0x05, n == nak ? 0x00 : 0x01, {b[2], b[3]}));
      };
      return {testsupport::Borrow(port), errs::Error()};
    };
    return env;
  }
};

struct Ran {
  int status;
  std::string out;
  nlohmann::json report;
};

// A batch of `devices` with kPlan and a JSON report, read back.
inline Ran runBatch(Bench& bench, const std::vector<std::string>& devices, std::int64_t jobs = 0,
                    const std::function<void(Env&)>& adjust = {}) {
  testsupport::TempDir dir("orvtool_batch");
  SendConfig cfg;
  cfg.devices = devices;
  cfg.port.device = devices.front();
  cfg.file = dir.Write("base.cmd", kPlan);
  cfg.settings.interval = std::chrono::milliseconds(0);
  cfg.settings.timeout = 10s;  // never reached: every fake answers
  cfg.jobs = jobs;
  cfg.report = dir.Join("report.json");
  std::ostringstream out, err;
  Env env = bench.Make(out, err);
  if (adjust) adjust(env);
  const int st = RunSend(cfg, env);
  std::ifstream in(cfg.report);
  nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
  return {st, out.str(), report};
}

}  // namespace orvtool::batchtest
