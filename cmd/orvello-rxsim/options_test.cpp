#include "cmd/orvello-rxsim/options.h"

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

namespace rxsim {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

TEST(ParseOptions, Defaults) {
  auto [o, err] = ParseOptions({});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(o.rate, 1s);
  EXPECT_EQ(o.rtcmSize, 19);
  EXPECT_EQ(o.rtcmAfter, 0);
  EXPECT_EQ(o.replayRate, 23040);
  EXPECT_EQ(o.delay, 0ns);
  EXPECT_EQ(o.duration, 0ns);
  EXPECT_FALSE(o.Streams());
  EXPECT_TRUE(o.nak.Empty());
  EXPECT_FALSE(o.help);
}

TEST(ParseOptions, AcceptedForms) {
  const struct {
    Args args;
    std::function<bool(const Options&)> ok;
  } cases[] = {
      {{"-nak", "2,3"}, [](const Options& o) { return !o.nak.Has(1) && o.nak.Has(2) && o.nak.Has(3) && !o.nak.Has(4); }},
      {{"-nak", "all"}, [](const Options& o) { return o.nak.Has(1) && o.nak.Has(99); }},
      {{"--silent=2"}, [](const Options& o) { return o.silent.Has(2) && !o.silent.Has(1); }},
      {{"-delay", "50ms"}, [](const Options& o) { return o.delay == 50ms; }},
      {{"-delay", "75"}, [](const Options& o) { return o.delay == 75ms; }},
      {{"-rtcm", "1005,1077,1087", "-rate", "200ms"},
       [](const Options& o) { return o.rtcm == std::vector<int>{1005, 1077, 1087} && o.rate == 200ms && o.Streams(); }},
      {{"-rtcm=0,4095", "-rtcm-size", "1023", "-rtcm-after", "9"},
       [](const Options& o) { return o.rtcm == std::vector<int>{0, 4095} && o.rtcmSize == 1023 && o.rtcmAfter == 9; }},
      {{"-replay", "cap.bin", "-flood"}, [](const Options& o) { return o.replay == "cap.bin" && o.flood; }},
      {{"-replay", "cap.bin", "-replay-rate", "100"}, [](const Options& o) { return o.replayRate == 100; }},
      {{"-zero-length"}, [](const Options& o) { return o.zeroLength && o.Streams(); }},
      {{"-corrupt-every", "3", "-hangup-after", "2", "-exit-on-close"},
       [](const Options& o) { return o.corruptEvery == 3 && o.hangupAfter == 2 && o.exitOnClose; }},
      {{"-duration", "1m30s", "-link", "/tmp/gnss"},
       [](const Options& o) { return o.duration == 90s && o.link == "/tmp/gnss"; }},
      // Help wins even after options that would fail validation later.
      {{"-flood", "-h"}, [](const Options& o) { return o.help; }},
      {{"--help"}, [](const Options& o) { return o.help; }},
  };
  for (const auto& c : cases) {
    auto [o, err] = ParseOptions(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    ASSERT_FALSE(err) << line << err.Message();
    EXPECT_TRUE(c.ok(o)) << line;
  }
}

TEST(ParseOptions, Rejected) {
  const struct {
    Args args;
    const char* want;
  } cases[] = {
      {{"-bogus"}, "unknown option -bogus"},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"-nak"}, "option -nak needs a value"},
      {{"-nak", "0"}, "-nak must be between 1"},
      {{"-nak", "2,,3"}, "invalid number \"\" for -nak"},
      {{"-nak", "2x"}, "invalid number \"2x\" for -nak"},
      {{"-rtcm", "4096"}, "-rtcm must be between 0 and 4095, got 4096"},
      {{"-rtcm-size", "1"}, "-rtcm-size must be between 2 and 1023"},
      {{"-rtcm-size", "1024"}, "-rtcm-size must be between 2 and 1023"},
      {{"-rate", "0"}, "-rate must be positive"},
      {{"-delay", "-5ms"}, "-delay must be non-negative"},
      {{"-delay", "5 s"}, "-delay: "},
      {{"-replay-rate", "0"}, "-replay-rate must be between 1"},
      {{"-flood"}, "-flood needs -replay"},
      {{"-flood=true", "-replay", "x"}, "-flood takes no value"},
      {{"-rtcm", "1005", "-replay", "x"}, "-rtcm and -replay exclude each other"},
      {{"-link", ""}, "-link needs a path"},
  };
  for (const auto& c : cases) {
    auto [o, err] = ParseOptions(c.args);
    ASSERT_TRUE(err) << c.want;
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << err.Message();
  }
}

TEST(ParseDuration, Forms) {
  const struct {
    const char* in;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"0", 0ns},       {"50", 50ms},     {"50ms", 50ms},   {"1s", 1s},          {"1.5s", 1500ms},
      {".5s", 500ms},   {"1.s", 1s},      {"1m30s", 90s},   {"2h", 2h},          {"250us", 250us},
      {"250\xC2\xB5s", 250us},            {"100ns", 100ns}, {"1h2m3.004s", 3723004ms},
      {"-1.5s", -1500ms},                 {"+7ms", 7ms},    {"0.1s", 100ms},
  };
  for (const auto& c : cases) {
    auto [d, err] = ParseDuration(c.in);
    ASSERT_FALSE(err) << c.in << ": " << err.Message();
    EXPECT_EQ(d, c.want) << c.in;
  }
  for (const char* bad : {"", "ms", "-", "1.5", "5x", "1s5", ".s", "1.2.3s", "3000000h", "99999999999999999999"}) {
    EXPECT_TRUE(ParseDuration(bad).second) << bad;
  }
}

TEST(WriteUsage, NamesEveryOption) {
  std::ostringstream out;
  WriteUsage(out, "orvello-rxsim");
  for (const char* opt : {"-link", "-nak", "-silent", "-delay", "-rtcm ", "-rate", "-rtcm-size", "-rtcm-after",
                          "-replay ", "-replay-rate", "-flood", "-corrupt-every", "-zero-length", "-duration",
                          "-exit-on-close", "-hangup-after", "-h "}) {
    EXPECT_NE(out.str().find(opt), std::string::npos) << opt;
  }
}

}  // namespace
}  // namespace rxsim
