/*
 * Turns the arguments of the send command into a SendConfig and carries it out on one or more
 * receivers. Everything that can be checked beforehand comes first: flags, the command file, the
 * report's path, the choice of ports and the open-file limit, so a mistake there ends the command
 * before a port is opened. One port is then driven directly and several as a batch, both from the
 * same job and the same plan, and the results are gathered for an optional report. The stop
 * capture starts before all this and is released only at the end.
 */
#include "cmd/orvtool/send.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "internal/sendrun/batch.h"
#include "internal/sendrun/device.h"
#include "internal/sendrun/fleet.h"
#include "internal/sendrun/report.h"
#include "internal/serialports/select.h"
#include "internal/text/format.h"

namespace orvtool {
namespace {

using sendrun::DeviceJob;
using sendrun::DeviceShow;
using sendrun::SendReport;

// "1 command", "2 commands".
std::string counted(std::size_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

}  // namespace

// Returns -1 when cfg is complete and the command should go on, otherwise the exit status to end
// with. After such a status cfg may be only partly filled and must not be used.
int ParseSendArgs(const std::vector<std::string>& args, const Env& env, SendConfig* cfg) {
  constexpr std::int64_t kMaxMillis = 24LL * 3600 * 1000;
  // The defaults are repeated in the help texts below, so change both together. The values are
  // parsed into 64-bit locals and converted once all checks have passed.
  std::int64_t interval = 100, timeout = 1000, retries = 0;
  CommandFlags flags("send", "-d DEV [-d DEV ...] [options] FILE",
                     "Writes the commands of FILE to the receiver one at a time, waits for the answer\n"
                     "that names each (ALS group 05: sub 01 ACK, sub 00 NAK) and prints one line per\n"
                     "command with its file line. Stops at the first refusal or unanswered command\n"
                     "unless -keep-going. Exit status 0 only when every command was acknowledged.\n"
                     "With several devices each is configured at the same time, shown as one row on a\n"
                     "terminal; exit status 0 only when every device was configured.\n");
  AddPortFlags(flags, &cfg->port, &cfg->devices);
  flags.Int(&interval, "i", "MS", "pause after each answer in milliseconds (default 100)", 0, kMaxMillis);
  flags.Int(&timeout, "timeout", "MS", "wait for each answer in milliseconds (default 1000)", 1, kMaxMillis);
  flags.Int(&retries, "retries", "N", "write an unanswered command again up to N times (default 0)", 0, 1000);
  flags.Bool(&cfg->settings.keepGoing, "keep-going", "go on after a refused or unanswered command");
  flags.Wait(&cfg->settings.watch, "watch", "DUR",
             "after the last command, show RTCM types and the station for DUR (e.g. 10s)");
  // The flag itself accepts no 0. RunSend takes any value that is not positive as no limit.
  flags.Int(&cfg->jobs, "jobs", "N", "with several -d, configure at most N receivers at once (default: all)", 1,
            100000);
  std::string fleet;
  flags.String(&fleet, "devices", "FILE",
               "also configure each device listed in FILE: one a line, an optional name after it, # comments");
  flags.String(&cfg->report, "report", "FILE", "write what was done on each device to FILE (.json or .csv)");
  std::optional<std::string> expect;  // an empty value is an error, not "no rules"
  flags.String(&expect, "expect", "RULES",
               "judge the -watch period by RULES, e.g. 1005@10s,1077@1s (see the manual); status 1 if one fails");
  std::vector<std::string> pos;
  if (int st = flags.Parse(args, pos, env); st >= 0) return st;
  // Devices from the file are added after those given by -d, so a -d device stays first. Names are
  // kept by device, so if a device is listed twice with a name, the later name holds.
  if (!fleet.empty()) {
    auto [listed, err] = sendrun::LoadFleet(fleet);
    if (err) return flags.UsageError("-devices: " + err.Message(), env);
    for (sendrun::FleetDevice& d : listed) {
      cfg->devices.push_back(d.device);
      if (!d.name.empty()) cfg->names[d.device] = d.name;
    }
  }
  // The port settings hold a single device, so the first one stands in for the list, both in the
  // check that follows and when only one device was given.
  if (!cfg->devices.empty()) cfg->port.device = cfg->devices.front();
  if (errs::Error err = CheckPortFlags(cfg->port)) return flags.UsageError(err.Message(), env);
  // Covers the devices read from the file too, since they are in the same list by now.
  for (const std::string& d : cfg->devices) {
    if (errs::Error err = CheckDevice(d, cfg->port)) return flags.UsageError(err.Message(), env);
  }
  if (expect) {
    // The rules judge the watch period, so without one there would be nothing to judge.
    if (cfg->settings.watch <= std::chrono::nanoseconds::zero())
      return flags.UsageError("-expect needs -watch DUR", env);
    auto [rules, err] = expect::ParseExpectations(*expect);
    if (err) return flags.UsageError("-expect: " + err.Message(), env);
    cfg->expect = std::move(rules);
  }
  if (pos.size() != 1) return flags.UsageError("one command file is required", env);
  // The ending decides the report's format, so an unknown one is refused here, before anything is
  // sent.
  if (!cfg->report.empty() && !sendrun::ReportFormatOf(cfg->report)) {
    return flags.UsageError("-report: the file name must end in .json or .csv", env);
  }
  cfg->file = pos[0];
  cfg->settings.interval = std::chrono::milliseconds(interval);
  cfg->settings.timeout = std::chrono::milliseconds(timeout);
  // The limit of 1000 on the flag keeps the value within an int.
  cfg->settings.retries = static_cast<int>(retries);
  return -1;
}

int CmdSend(const std::vector<std::string>& args, const Env& env) {
  SendConfig cfg;
  // A status of 0 or more ends the command here, and 0 counts too, so the test must not be for
  // nonzero.
  if (int st = ParseSendArgs(args, env, &cfg); st >= 0) return st;
  return RunSend(cfg, env);
}
int RunSend(const SendConfig& cfg, const Env& env) {
  std::ostream& out = env.out;
  // Before the capture starts its thread: see ReserveOpenFiles. A selector
  // may select more ports; their opens grow the table as before.
  if (cfg.devices.size() > 1) {
    const std::size_t n = cfg.devices.size();
    // Only devices open at the same time count: 10 devices with -jobs 4 need files for 4, without
    // -jobs for 10.
    sendrun::ReserveOpenFiles(sendrun::FilesNeeded(cfg.jobs > 0 ? std::min<std::size_t>(n, cfg.jobs) : n));
  }
  // Without the capture Ctrl+C still ends the command, only without its summary.
  auto [stops, sigErr] = StopCapture::Start(env.capture);
  if (sigErr) {
    out << sigErr.Message() + "\n" << std::flush;
    return kExitProblems;
  }

  // Loaded once, before any port is chosen, so that all devices get the same commands even if the
  // file changes meanwhile.
  auto [plan, loadErr] = sendrun::LoadSendPlan(cfg.file);
  if (loadErr) {
    out << "failed to load command file: " + loadErr.Message() + "\n" << std::flush;
    return kExitProblems;
  }
  // A report that could not be written would be found out only after every
  // receiver was configured.
  if (!cfg.report.empty()) {
    if (errs::Error err = sendrun::CheckReportPath(cfg.report)) {
      out << err.Message() + ": nothing sent\n" << std::flush;
      return kExitProblems;
    }
  }
  std::vector<serialports::Port> ports;
  // One plain device name is used as it stands, without looking through the port list. A selector
  // goes through the selection even when it is the only one, because it may match several ports.
  if (cfg.devices.size() <= 1 && !serialports::IsSelector(cfg.port.device)) {
    serialports::Port only;
    only.device = cfg.port.device;
    ports.push_back(std::move(only));
  } else {
    std::vector<std::string> dropped;
    auto [chosen,
          selErr] = sendrun::SelectPorts(cfg.devices.empty() ? std::vector<std::string>{cfg.port.device} : cfg.devices,
                                         env.list, &dropped);
    if (selErr) {
      out << selErr.Message() + "\n" << std::flush;
      return kExitProblems;
    }
    // A dropped port is told on the error stream and the others go on; only an error from the
    // selection itself ends the command.
    for (const std::string& d : dropped) env.err << "orvtool send: " + d + "\n" << std::flush;
    ports = std::move(chosen);
  }

  if (ports.size() > 1) {
    // Counted again from the ports, since one selector may have become many: 12 matching ports
    // with -jobs 4 need files for 4. Unlike the reservation above, a shortage here ends the
    // command.
    const std::size_t atOnce = cfg.jobs > 0 ? std::min<std::size_t>(ports.size(), cfg.jobs) : ports.size();
    if (errs::Error err = sendrun::EnsureOpenFiles(sendrun::FilesNeeded(atOnce))) {
      out << err.Message() + "\n" << std::flush;
      return kExitProblems;
    }
  }
  // The start time is taken here, after the checks and the choice of ports, so it marks the
  // beginning of the work on the devices.
  SendReport report{cfg.file, plan.sha256, env.wallNow(), {}, {}, {}};
  for (const expect::ExpectRule& r : cfg.expect) report.rules.push_back(r.text);
  // A lambda takes the capture by a plain reference: clang 14 cannot capture
  // a structured binding.
  const StopCapture& stopper = stops;
  // The job holds references to cfg, env and the capture through its lambdas, so it must not
  // outlive this function.
  DeviceJob job{cfg.settings,
                cfg.expect,
                cfg.names,
                [&cfg, &env, &stopper](const std::string& device) {
                  // A copy for each call, so that setting the device changes neither cfg nor the
                  // settings of another device.
                  PortFlags flags = cfg.port;
                  flags.device = device;
                  return Session::Open(flags, PortOpener(env), env.now, stopper.Token());
                },
                env.now,
                env.wallNow,
                [&stopper] { return stopper.Requested(); }};
  int status;
  if (ports.size() == 1) {
    const serialports::Port& only = ports.front();
    DeviceShow show;
    show.opened = text::Sprintf("sending %s to %s at %lld baud: %s", cfg.file.c_str(), only.device.c_str(),
                                static_cast<long long>(cfg.port.baud), counted(plan.items.size(), "command").c_str());
    report.devices.push_back(sendrun::RunDevice(job, only, plan, show, out));
    status = report.devices.front().ok ? kExitOK : kExitProblems;
  } else {
    // The batch fills report.devices itself and returns true only if all went well, so the two
    // branches leave the same things behind: the results and a status.
    const bool allOk = sendrun::RunBatch(sendrun::BatchJob{job, cfg.file, cfg.port.baud, cfg.jobs}, ports, plan,
                                         sendrun::BatchView{env.out, env.display(), env.windowSize}, report.devices);
    status = allOk ? kExitOK : kExitProblems;
  }
  report.ended = env.wallNow();
  if (!cfg.report.empty()) {
    // A report that cannot be written turns even a full success into kExitProblems, though the
    // receivers stay configured.
    if (errs::Error err = sendrun::WriteReport(cfg.report, report)) {
      out << err.Message() + "\n" << std::flush;
      status = kExitProblems;
    }
  }
  // Comes after the last use of the job, whose lambdas ask the capture for its token and state.
  stops.Release();
  return status;
}

}  // namespace orvtool
