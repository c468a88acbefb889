// The live commands refuse what they cannot use before they open the port.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/baud.h"
#include "cmd/orvtool/monitor.h"
#include "cmd/orvtool/send.h"

namespace orvtool {
namespace {

using Args = std::vector<std::string>;

// Config is deduced from the parser's last parameter, so one helper serves the three commands. It
// returns the status and the error text; the filled config and the standard output are dropped.
template <typename Config>
std::pair<int, std::string> parse(int (*parser)(const Args&, const Env&, Config*), const Args& args) {
  std::ostringstream out, err;
  std::istringstream in;
  Config cfg;
  const int st = parser(args, Env{.out = out, .err = err, .in = in}, &cfg);
  return {st, err.str()};
}

// Each row must end with the usage status and an error text that contains the given words. The
// -watch rows cover two kinds of mistake: 5 has no unit and fails as a flag value, while -5s and
// 0s are read as durations and then fail because they are not positive.
TEST(LiveArgs, UsageErrorsNameTheOption) {
  const struct {
    const char* command;
    Args args;
    const char* says;
  } cases[] = {
      {"send", {"-d", "X", "-watch", "-5s", "f.cmd"}, "-watch must be positive"},
      {"send", {"-d", "X", "-watch", "0s", "f.cmd"}, "-watch must be positive"},
      {"send", {"-d", "X", "-watch", "5", "f.cmd"}, "for flag -watch"},
      {"send", {"-d", "X", "-timeout", "0", "f.cmd"}, "-timeout"},
      {"send", {"-d", "X"}, "one command file is required"},
      {"send", {"f.cmd"}, "missing -d serial device"},
      {"send", {"-d", "X", "-report", "r.txt", "f.cmd"}, "-report: the file name must end in .json or .csv"},
      {"send", {"-d", "X", "-d", "Y", "-jobs", "0", "f.cmd"}, "-jobs"},
      {"monitor", {"-d", "X", "-for", "-1s"}, "-for must be positive"},
      // An empty value (an unset variable in a script) is no rule, as a blank one is.
      {"monitor", {"-d", "X", "-expect", ""}, "-expect: no rule given"},
      {"monitor", {"-d", "X", "-expect", " "}, "-expect: no rule given"},
      {"send", {"-d", "X", "-watch", "1s", "-expect", "", "f.cmd"}, "-expect: no rule given"},
      {"monitor", {"-d", "X", "-b", "fast"}, "for flag -b"},
      {"baud", {"-d", "X", "-listen", "0s"}, "-listen must be positive"},
      {"baud", {"-d", "X", "-rates", "9600,x"}, "x"},
  };
  for (const auto& c : cases) {
    const std::string cmd = c.command;
    SCOPED_TRACE(cmd + " " + ::testing::PrintToString(c.args));
    // A command name other than send or monitor falls through to the baud parser, so a row for a
    // new command needs its own branch here.
    const auto [st, err] = cmd == "send"      ? parse(ParseSendArgs, c.args)
                           : cmd == "monitor" ? parse(ParseMonitorArgs, c.args)
                                              : parse(ParseBaudArgs, c.args);
    EXPECT_EQ(st, kExitUsage);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

// A status of -1 means that parsing succeeded and the command should go on, as opposed to an exit
// status. The rows also show that options may follow the file name, that -d may be repeated
// together with -jobs, and that the report suffix is accepted in upper case.
TEST(LiveArgs, AcceptedCommandLinesGoOn) {
  EXPECT_EQ(parse(ParseSendArgs, {"f.cmd", "-d", "X", "-watch", "10s", "-retries", "2"}).first, -1);
  EXPECT_EQ(parse(ParseSendArgs, {"-d", "X", "-d", "Y", "-jobs", "2", "-report", "r.JSON", "f.cmd"}).first, -1);
  EXPECT_EQ(parse(ParseMonitorArgs, {"-d", "X", "-for", "30s", "-json"}).first, -1);
  EXPECT_EQ(parse(ParseBaudArgs, {"-d", "X", "-rates", "9600,115200"}).first, -1);
}

// A capture of Ctrl+C and hang-ups that the system refused was dropped
// silently: the run then ended on Ctrl+C without its summary.
TEST(LiveStart, ARefusedSignalCaptureIsReportedBeforeThePortIsOpened) {
  // The configs below are filled in by hand, so the argument parsers play no part and the run
  // functions are tested directly.
  const std::string why = "capture interrupt signals: resource temporarily unavailable";
  const struct {
    const char* command;
    std::function<int(const Env&)> run;
  } cases[] = {
      {"send",
       [](const Env& env) {
         SendConfig cfg;
         cfg.port.device = "/dev/ttyTEST";
         cfg.file = "base.cmd";
         return RunSend(cfg, env);
       }},
      {"monitor",
       [](const Env& env) {
         MonitorConfig cfg;
         cfg.port.device = "/dev/ttyTEST";
         return RunMonitor(cfg, env, Display::kLines);
       }},
      {"baud",
       [](const Env& env) {
         BaudConfig cfg;
         cfg.port.device = "/dev/ttyTEST";
         return RunBaud(cfg, env);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::ostringstream out, err;
    // Set by the fake open function. That function fails too, but with another text, so a run that
    // got as far as the port cannot be mistaken for one that reported the refused capture.
    bool opened = false;
    Env env{.out = out, .err = err};
    env.capture = [&why] { return std::make_pair(stop::Source(), errs::Error::New(why)); };
    env.open = [&opened](const serialx::Options&) {
      opened = true;
      return std::make_pair(std::unique_ptr<serialx::Port>(), errs::Error::New("not here"));
    };
    EXPECT_EQ(c.run(env), 1);
    EXPECT_FALSE(opened);
    // The streams are joined because the commands may report the failure on either one.
    EXPECT_NE((out.str() + err.str()).find(why), std::string::npos) << out.str() << err.str();
  }
}

}  // namespace
}  // namespace orvtool
