/*
 * Runs CmdRelay inside the test process, with string streams for standard input, output and error,
 * and checks the exit status and the text it wrote. Two tests pass arguments or a password that
 * must end in a usage error. The other two feed two RTCM epochs through standard input under a
 * fixed wall clock, so the latencies come out as exact figures, and look for them in the text
 * summary, the JSON and the HTML page. Every run gets a new Env and new streams, so nothing
 * carries over from one case to the next.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/orvtool/commands.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace orvtool {
namespace {

// What the command refuses before it opens anything, and how it says so.
TEST(Relay, UsageErrors) {
  // Each row is an argument list and a fragment that standard error must hold. A row should break
  // just the rule it names: with -html log.html the name does end in .html, so only the clash with
  // file:log.html can refuse it. Likewise 0s and 500ms for -gga-every reach two different
  // messages.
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
      {{"-from", "-", "-to", "-", "-expect", ""}, "-expect"},
      {{"-from", "-", "-to", "-", "-expect", "fix=rtk"}, "-expect: "},
      {{"-from", "-", "-to", "-", "-html", "page.txt"}, "must end in .html"},
      {{"-from", "-", "-to", "file:log.html", "-html", "log.html"}, "which the run reads or records"},
      {{"-from", "-", "-to", "-", "-gga-every", "10s"}, "need -from ntrip://"},
      {{"-from", "ntrip://h/B", "-to", "-", "-gga-every", "0s"}, "-gga-every must be positive"},
      {{"-from", "-", "-to", "-", "-gga-position", "46.5,7.5,550"}, "need -from ntrip://"},
      {{"-from", "ntrip://h/B", "-to", "-", "-gga-every", "500ms"}, "-gga-every: at least 1s"},
      {{"-from", "ntrip://h/B", "-to", "-", "-gga-position", "91,0,0"}, "-gga-position: latitude"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    std::istringstream in;
    Env env{.out = out, .err = err, .in = in};
    EXPECT_EQ(CmdRelay(c.args, env), kExitUsage) << c.says;
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    // Two rows carry s3cret in a URL, and the message that refuses them must not repeat it. The
    // check runs on all rows, so a new row with that password is covered as well.
    EXPECT_EQ(err.str().find("s3cret"), std::string::npos) << err.str();
    // Standard output can be a destination of the stream ("-to -"), so a refusal must leave it
    // empty and speak on standard error alone.
    EXPECT_EQ(out.str(), "");
  }
}

// A password that would end the request's line is refused, wherever it came from.
TEST(Relay, PasswordThatCannotGoInARequest) {
  // The line break is tried with revision 2 and the space with revision 1.
  for (const auto& [pw, revision] : {std::pair{"a\r\nX: y", "2"}, std::pair{"two words", "1"}}) {
    std::ostringstream out, err;
    std::istringstream in;
    const std::string value = pw;
    Env env{.out = out, .err = err, .in = in};
    // Answers for this one variable and gives an empty string for others, so the real environment
    // plays no part. The lambda holds its own copy of the password.
    env.getenv = [value](const char* name) { return std::string(name) == "ORVTOOL_NTRIP_PASSWORD" ? value : ""; };
    EXPECT_EQ(CmdRelay({"-from", "ntrip://u@127.0.0.1:1/B", "-to", "-", "-ntrip", revision}, env), kExitUsage);
    EXPECT_NE(err.str().find("the password holds"), std::string::npos) << err.str();
    // The message may say what is wrong with the password but must not quote it.
    EXPECT_EQ(err.str().find(value), std::string::npos) << err.str();
  }
}

// GPS week 2400 began at 2026-01-03 23:59:42 UTC.
const std::chrono::system_clock::time_point kWeekStart{std::chrono::seconds(1'767'484'782)};

// One framed MSM message of type 1077, observed towMs milliseconds into the GPS week: 6000 stands
// for 6 s after kWeekStart.
std::string epochFrame(std::uint32_t towMs) {
  const testsupport::Bytes b = testsupport::RTCMFrame(testsupport::MSMPayload(1077, towMs, {3, 7}, {2}, {40, 41}));
  return std::string(b.begin(), b.end());
}

// Each epoch's arrival (UTC) less its observation time, over what the
// relay passed on: the summary's line and the JSON's figures.
TEST(Relay, MeasuresTheLatencyOfTheSourcesEpochs) {
  // The same input goes through both output forms. With the clock held at 7.5 s, the epochs at 6 s
  // and 7 s are 1.5 s and 0.5 s late: last 0.5, mean 1.0, max 1.5.
  for (const bool json : {false, true}) {
    testsupport::TempDir dir("relay-latency");
    std::ostringstream out, err;
    std::istringstream in(epochFrame(6000) + epochFrame(7000));
    Env env{.out = out, .err = err, .in = in};
    env.display = [] { return Display::kLines; };  // whatever the test's own terminal
    // Both epochs arrive in one read, 7.5 s into the week.
    env.wallNow = [] { return kWeekStart + std::chrono::milliseconds(7500); };
    // The stream goes to a file so that standard output holds only the report; with -json the
    // whole of it must parse as one document.
    std::vector<std::string> args{"-from", "-", "-to", "file:" + (dir.Path() / "log").string()};
    if (json) args.push_back("-json");
    ASSERT_EQ(CmdRelay(args, env), kExitOK) << err.str();
    if (json) {
      // Comparing for equality works here because 0.5, 1.0 and 1.5 are exact in binary. Other
      // epoch times may need a tolerance.
      EXPECT_EQ(nlohmann::json::parse(out.str())["latency"],
                nlohmann::json::parse(R"({"mean_s":1.0,"max_s":1.5,"last_s":0.5,"epochs":2})"));
    } else {
      EXPECT_NE(out.str().find("latency last 0.50 s  mean 1.00 s  max 1.50 s  (2 epochs)"), std::string::npos)
          << out.str();
    }
  }
}

// The source's stream judged as monitor judges a run: the verdicts after the
// summary, in the JSON and on the page, and the status 1 when one fails.
TEST(Relay, JudgesTheSourceAndWritesThePage) {
  for (const bool json : {false, true}) {
    testsupport::TempDir dir("relay-expect");
    const std::string page = (dir.Path() / "run.html").string();
    std::ostringstream out, err;
    std::istringstream in(epochFrame(6000) + epochFrame(7000));
    Env env{.out = out, .err = err, .in = in};
    env.display = [] { return Display::kLines; };  // whatever the test's own terminal
    env.wallNow = [] { return kWeekStart + std::chrono::milliseconds(7500); };
    std::vector<std::string> args{"-from",   "-",
                                  "-to",     "file:" + (dir.Path() / "log").string(),
                                  "-expect", "1077,latency<=1s",
                                  "-html",   page};
    if (json) args.push_back("-json");
    // One failed expectation is enough for this status: 1077 is met by the two frames, while
    // latency<=1s is judged on the worst epoch, 1.5 s. The mean of 1.0 s would have passed.
    EXPECT_EQ(CmdRelay(args, env), kExitProblems) << err.str();
    if (json) {
      const nlohmann::json v = nlohmann::json::parse(out.str())["expectations"];
      // Stops here on a wrong count, since indexing a const JSON array past its end is undefined.
      // The verdicts follow the order given to -expect.
      ASSERT_EQ(v.size(), 2u) << out.str();
      EXPECT_TRUE(v[0]["ok"].get<bool>());
      EXPECT_FALSE(v[1]["ok"].get<bool>());
    } else {
      EXPECT_NE(out.str().find("1077         ok    2 frames"), std::string::npos) << out.str();
      EXPECT_NE(out.str().find("latency<=1s  FAIL  worst 1.500 s of 2 epochs"), std::string::npos) << out.str();
    }
    // The page is written in both output forms, so it is checked outside the branch.
    const std::string html = testsupport::ReadText(page);
    EXPECT_NE(html.find("latency last / mean / max"), std::string::npos);
    EXPECT_NE(html.find("0.50 s / 1.00 s / 1.50 s"), std::string::npos);
    EXPECT_NE(html.find("NOT MET"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvtool
