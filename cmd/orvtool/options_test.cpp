// orvtool's option values in its commands: decimal numbers and waits the clock can count.
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/baud.h"
#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/monitor.h"
#include "cmd/orvtool/send.h"

namespace orvtool {
namespace {

using Args = std::vector<std::string>;

// Runs one command's argument parser over streams held in memory and returns its status with what
// it wrote to standard error. Config is deduced from the parser's last parameter, so one helper
// serves all three commands. A status of -1 means the arguments were accepted; zero or more is the
// exit status to end with.
template <typename Config>
std::pair<int, std::string> parse(int (*parser)(const Args&, const Env&, Config*), const Args& args, Config* cfg) {
  std::ostringstream out, err;
  std::istringstream in;
  const int st = parser(args, Env{.out = out, .err = err, .in = in}, cfg);
  return {st, err.str()};
}

// The leading zeros matter: a reader that took them as a sign of octal would turn 0115200 into
// 39552 and 0100 into 64, and would refuse 09600 because 9 is no octal digit.
TEST(Options, LiveCommandsReadSpeedsAndCountsAsDecimal) {
  MonitorConfig m;
  ASSERT_EQ(parse(ParseMonitorArgs, {"-d", "X", "-b", "0115200"}, &m).first, -1);
  EXPECT_EQ(m.port.baud, 115200);
  BaudConfig b;
  ASSERT_EQ(parse(ParseBaudArgs, {"-d", "X", "-rates", "09600,0115200"}, &b).first, -1);
  EXPECT_EQ(b.rates, (std::vector<std::int64_t>{9600, 115200}));
  SendConfig s;
  ASSERT_EQ(parse(ParseSendArgs, {"-d", "X", "-b", "0230400", "-timeout", "0100", "f.cmd"}, &s).first, -1);
  EXPECT_EQ(s.port.baud, 230400);
  EXPECT_EQ(s.settings.timeout, std::chrono::milliseconds(100));
}

// A deadline past the clock's end wraps into the past: the command would end
// at once as if its time were up.
TEST(Options, AWaitTheClockCannotCountIsAUsageError) {
  // 2562047h is the largest whole number of hours that a signed 64-bit count of nanoseconds holds,
  // so the value itself fits and would wrap only once added to the current time. 876001h is one
  // hour past the limit of 100 years of 365 days (100 * 365 * 24 = 876000).
  const struct {
    const char* command;
    Args args;
  } cases[] = {
      {"monitor", {"-d", "X", "-for", "2562047h"}},
      {"monitor", {"-d", "X", "-for", "876001h"}},
      {"baud", {"-d", "X", "-listen", "2562047h"}},
      {"send", {"-d", "X", "-watch", "2562047h", "f.cmd"}},
  };
  for (const auto& c : cases) {
    const std::string cmd = c.command;
    SCOPED_TRACE(cmd + " " + ::testing::PrintToString(c.args));
    MonitorConfig m;
    BaudConfig b;
    SendConfig s;
    // Each parser fills its own config type, so the name picks parser and config together. A name
    // other than send or monitor falls through to baud.
    const auto [st, err] = cmd == "send"      ? parse(ParseSendArgs, c.args, &s)
                           : cmd == "monitor" ? parse(ParseMonitorArgs, c.args, &m)
                                              : parse(ParseBaudArgs, c.args, &b);
    EXPECT_EQ(st, kExitUsage);
    EXPECT_NE(err.find(": longer than 876000h (100 years)"), std::string::npos) << err;
  }
  // The limit itself is still accepted: only a wait greater than kMaxWait may be refused.
  MonitorConfig m;
  EXPECT_EQ(parse(ParseMonitorArgs, {"-d", "X", "-for", "876000h"}, &m).first, -1);
  EXPECT_EQ(m.duration, flag::kMaxWait);
}

}  // namespace
}  // namespace orvtool

namespace orvtool {
namespace {

// ports and version wrote their own help and, on a usage error, the whole of
// it; every command now answers both the same way.
TEST(Commands, EveryCommandAnswersHelpAndAUsageErrorTheSameWay) {
  // Walking the table puts a newly added command under the same check, through the entry point
  // that really runs it.
  for (const Command& c : CommandTable()) {
    const std::string name = c.name;
    if (name == "help") continue;
    SCOPED_TRACE(name);
    std::ostringstream out, err;
    std::istringstream in;
    const Env env{.out = out, .err = err, .in = in, .capture = nullptr};
    EXPECT_EQ(c.run({"-h"}, env), kExitOK);
    EXPECT_TRUE(out.str().starts_with("usage: orvtool " + name)) << out.str();
    EXPECT_NE(out.str().find("\noptions:\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("exit status: 0 done"), std::string::npos) << out.str();
    EXPECT_EQ(err.str(), "");

    // Fresh streams, since the help text is still in the first pair and standard output must stay
    // empty on a usage error.
    std::ostringstream out2, err2;
    const Env env2{.out = out2, .err = err2, .in = in, .capture = nullptr};
    EXPECT_EQ(c.run({"-no-such-option"}, env2), kExitUsage);
    EXPECT_EQ(out2.str(), "");
    EXPECT_TRUE(err2.str().starts_with("orvtool " + name + ": ")) << err2.str();
    EXPECT_TRUE(err2.str().ends_with("\nRun 'orvtool help " + name + "' for usage.\n")) << err2.str();
  }
}

// Typed options: a value that is no number or wait, or is out of range, is a
// usage error naming the option; an option not given keeps its default.
TEST(CommandFlags, IntegersAndWaitsAreReadAndCheckedByTheRecord) {
  // err is the start of the message; n and wait are compared only in the rows whose status is -1.
  const struct {
    Args args;
    int status;
    const char* err;
    std::int64_t n;
    std::chrono::nanoseconds wait;
  } cases[] = {
      {{}, -1, "", 7, std::chrono::seconds(2)},
      {{"-n", "010", "-wait", "1500ms"}, -1, "", 10, std::chrono::milliseconds(1500)},
      {{"-n=3"}, -1, "", 3, std::chrono::seconds(2)},
      {{"-n", "x"}, kExitUsage, "orvtool t: invalid value \"x\" for flag -n: parse error\n", 7, {}},
      {{"-n", "11"}, kExitUsage, "orvtool t: -n must be between 1 and 10\n", 0, {}},
      {{"-n", "0"}, kExitUsage, "orvtool t: -n must be between 1 and 10\n", 0, {}},
      {{"-wait", "0s"}, kExitUsage, "orvtool t: -wait must be positive\n", 0, {}},
      {{"-wait", "5"}, kExitUsage, "orvtool t: invalid value \"5\" for flag -wait: parse error\n", 0, {}},
      {{"-wait", "876001h"},
       kExitUsage,
       "orvtool t: invalid value \"876001h\" for flag -wait: longer than 876000h (100 years)\n",
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The variables hold their defaults before Parse: the row without arguments must leave 7 and 2
    // s. "010" must come out as 10; read as octal it would be 8, which the range of 1 to 10 alone
    // would let through.
    std::int64_t n = 7;
    std::chrono::nanoseconds wait = std::chrono::seconds(2);
    CommandFlags flags("t", "", "");
    flags.Int(&n, "n", "N", "a count", 1, 10);
    flags.Wait(&wait, "wait", "DUR", "a wait");
    std::ostringstream out, err;
    std::istringstream in;
    std::vector<std::string> pos;
    EXPECT_EQ(flags.Parse(c.args, pos, Env{.out = out, .err = err, .in = in}), c.status);
    if (c.status >= 0) {
      EXPECT_TRUE(err.str().starts_with(c.err)) << err.str();
      continue;
    }
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(wait, c.wait);
  }
}

}  // namespace
}  // namespace orvtool
