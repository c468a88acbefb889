#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/commands.h"

namespace orvtool {
namespace {

// What the command refuses before it opens anything, and how it says so.
TEST(Relay, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"-to", "-"}, "missing -from SOURCE"},
      {{"-from", "-"}, "missing -to DEST"},
      {{"-from", "ntrip://alice:s3cret@h/BASE", "-to", "-"}, "ORVTOOL_NTRIP_PASSWORD"},
      {{"-from", "-", "-to", "ntrips://bob:s3cret@h/BASE"}, "-password-file"},
      {{"-from", "-", "-to", "ntrip://h/BASE"}, "give it as -from"},
      {{"-from", "file:x", "-to", "-"}, "destination only"},
      {{"-from", "-", "-to", "ntripc://:2101/BASE", "-types", "1005,x"}, "-types: \"x\""},
      {{"-from", "-", "-to", "-", "-types", "5000"}, "-types: \"5000\""},
      {{"-from", "-", "-to", "-", "-ntrip", "3"}, "-ntrip"},
      {{"-from", "-", "-to", "-", "-password-file", "/nonexistent/pw"}, "-password-file: open /nonexistent/pw"},
      {{"-from", "-", "-to", "udp://h:1"}, "unknown endpoint"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    std::istringstream in;
    Env env{.out = out, .err = err, .in = in};
    EXPECT_EQ(CmdRelay(c.args, env), kExitUsage) << c.says;
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("s3cret"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
  }
}

// A password that would end the request's line is refused, wherever it came from.
TEST(Relay, PasswordThatCannotGoInARequest) {
  for (const auto& [pw, revision] : {std::pair{"a\r\nX: y", "2"}, std::pair{"two words", "1"}}) {
    std::ostringstream out, err;
    std::istringstream in;
    const std::string value = pw;
    Env env{.out = out, .err = err, .in = in};
    env.getenv = [value](const char* name) { return std::string(name) == "ORVTOOL_NTRIP_PASSWORD" ? value : ""; };
    EXPECT_EQ(CmdRelay({"-from", "ntrip://u@127.0.0.1:1/B", "-to", "-", "-ntrip", revision}, env), kExitUsage);
    EXPECT_NE(err.str().find("the password holds"), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find(value), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace orvtool
