// orvtool's own option values: decimal numbers and waits the clock can count.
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

template <typename Config>
std::pair<int, std::string> parse(int (*parser)(const Args&, const Env&, Config*), const Args& args, Config* cfg) {
  std::ostringstream out, err;
  std::istringstream in;
  const int st = parser(args, Env{.out = out, .err = err, .in = in}, cfg);
  return {st, err.str()};
}

TEST(Options, NumbersAreDecimalWhateverTheirLeadingZeros) {
  const struct {
    const char* text;
    std::int64_t value;
    flag::NumError err;
  } cases[] = {
      {"0115200", 115200, flag::NumError::kNone},
      {"+9600", 9600, flag::NumError::kNone},
      {"-5", -5, flag::NumError::kNone},
      {"010", 10, flag::NumError::kNone},
      {"9223372036854775807", 9223372036854775807, flag::NumError::kNone},
      {"-9223372036854775808", INT64_MIN, flag::NumError::kNone},
      {"9223372036854775808", 0, flag::NumError::kRange},
      {"0x1C200", 0, flag::NumError::kSyntax},
      {"115_200", 0, flag::NumError::kSyntax},
      {"", 0, flag::NumError::kSyntax},
      {"-", 0, flag::NumError::kSyntax},
      {"12a", 0, flag::NumError::kSyntax},
  };
  for (const auto& c : cases) {
    const flag::IntResult r = ParseDecimal(c.text);
    EXPECT_EQ(r.err, c.err) << c.text;
    EXPECT_EQ(r.value, c.value) << c.text;
  }
}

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
    const auto [st, err] = cmd == "send"      ? parse(ParseSendArgs, c.args, &s)
                           : cmd == "monitor" ? parse(ParseMonitorArgs, c.args, &m)
                                              : parse(ParseBaudArgs, c.args, &b);
    EXPECT_EQ(st, kExitUsage);
    EXPECT_NE(err.find(": longer than 876000h (100 years)"), std::string::npos) << err;
  }
  MonitorConfig m;
  EXPECT_EQ(parse(ParseMonitorArgs, {"-d", "X", "-for", "876000h"}, &m).first, -1);
  EXPECT_EQ(m.duration, kMaxWait);
}

}  // namespace
}  // namespace orvtool
