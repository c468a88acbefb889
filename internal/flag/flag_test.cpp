#include "internal/flag/flag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace flag {
namespace {

using std::string_view_literals::operator""sv;
using namespace std::chrono_literals;

// ParseInt clamps to these limits, so the range rows expect them as values and not just an error.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct intCase {
  std::string_view in;
  std::int64_t value;
  NumError err;
};

TEST(ParseInt, ReadsEveryBaseAndRejectsLikeTheReference) {
  const intCase cases[] = {
      {"0", 0, NumError::kNone},
      {"230400", 230400, NumError::kNone},
      {"+5", 5, NumError::kNone},
      {"-5", -5, NumError::kNone},
      {"-0", 0, NumError::kNone},
      {"0x38400", 230400, NumError::kNone},
      {"0X38400", 230400, NumError::kNone},
      {"0xfF", 255, NumError::kNone},
      {"0o17", 15, NumError::kNone},
      {"0O17", 15, NumError::kNone},
      {"017", 15, NumError::kNone},
      {"00", 0, NumError::kNone},
      {"0b101", 5, NumError::kNone},
      {"0B101", 5, NumError::kNone},
      {"-0x10", -16, NumError::kNone},
      // Underscores between digits, or after a base prefix or leading 0.
      {"1_000", 1000, NumError::kNone},
      {"0x_1f", 31, NumError::kNone},
      {"0_7", 7, NumError::kNone},
      {"-1_2", -12, NumError::kNone},
      {"9223372036854775807", kMax, NumError::kNone},
      {"-9223372036854775808", kMin, NumError::kNone},
      {"-0x8000000000000000", kMin, NumError::kNone},
      // Syntax.
      {"", 0, NumError::kSyntax},
      {"-", 0, NumError::kSyntax},
      {"+-1", 0, NumError::kSyntax},
      {"--1", 0, NumError::kSyntax},
      {"09600", 0, NumError::kSyntax},  // 9 is no octal digit
      {"0x", 0, NumError::kSyntax},     // too short for a prefix: octal "x"
      {"0b", 0, NumError::kSyntax},
      {"0b2", 0, NumError::kSyntax},
      {"0o8", 0, NumError::kSyntax},
      {"0xg", 0, NumError::kSyntax},
      {"12a", 0, NumError::kSyntax},
      {"1.0", 0, NumError::kSyntax},
      {"1e3", 0, NumError::kSyntax},
      {" 1", 0, NumError::kSyntax},
      {"1 ", 0, NumError::kSyntax},
      {"_1", 0, NumError::kSyntax},
      {"1_", 0, NumError::kSyntax},
      {"1__0", 0, NumError::kSyntax},
      {"0x_", 0, NumError::kSyntax},
      {"\xd9\xa3", 0, NumError::kSyntax},  // an Arabic-Indic digit
      {"1\0"sv, 0, NumError::kSyntax},
      // Range.
      {"9223372036854775808", kMax, NumError::kRange},
      {"-9223372036854775809", kMin, NumError::kRange},
      {"18446744073709551615", kMax, NumError::kRange},
      {"18446744073709551616", kMax, NumError::kRange},
      {"0x8000000000000000", kMax, NumError::kRange},
      {"0xFFFFFFFFFFFFFFFFF", kMax, NumError::kRange},
      // Reading stops at the overflow, before the bad tail is seen.
      {"99999999999999999999x", kMax, NumError::kRange},
      {"1__99999999999999999999", kMax, NumError::kRange},
  };
  for (const intCase& c : cases) {
    IntResult r = ParseInt(c.in);
    EXPECT_EQ(r.err, c.err) << "input " << c.in;
    if (c.err != NumError::kSyntax) {
      EXPECT_EQ(r.value, c.value) << "input " << c.in;
    }
  }
}

TEST(ParseBool, AcceptsExactlyTheTwelveSpellings) {
  for (std::string_view s : {"1", "t", "T", "TRUE", "true", "True"}) {
    BoolResult r = ParseBool(s);
    EXPECT_EQ(r.err, NumError::kNone) << s;
    EXPECT_TRUE(r.value) << s;
  }
  for (std::string_view s : {"0", "f", "F", "FALSE", "false", "False"}) {
    BoolResult r = ParseBool(s);
    EXPECT_EQ(r.err, NumError::kNone) << s;
    EXPECT_FALSE(r.value) << s;
  }
  // The match is on the whole text: mixed case and surrounding spaces are refused, and "2" and
  // "00" show that the text is not read as a number.
  for (std::string_view s : {"", "yes", "on", "tRUE", "2", " true", "true ", "00"}) {
    EXPECT_EQ(ParseBool(s).err, NumError::kSyntax) << s;
  }
}

// The options of one command line, as a parse leaves them.
struct values {
  // The starting baud of 0 differs from the registered default of 7, so a row that expects 7
  // proves that registration stored it.
  std::string dev;
  std::int64_t baud = 0;
  bool test = false;
};

// The brackets keep empty arguments and embedded spaces visible in the failure output.
std::string describe(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "] ";
  return s;
}

// Parses args with one option of each kind, as the program has them.
Result parseInto(values& v, const std::vector<std::string>& args) {
  FlagSet fs;
  fs.String(&v.dev, "d", "", "device");
  fs.Int(&v.baud, "b", 7, "baud");
  fs.Bool(&v.test, "test", false, "test");
  return fs.Parse(args);
}

struct acceptCase {
  std::vector<std::string> args;
  std::string dev;
  std::int64_t baud;
  bool test;
  std::vector<std::string> rest;
};

TEST(FlagSet, AcceptsBothValueFormsAndStopsAtTheFirstNonOption) {
  const std::vector<acceptCase> cases = {
      {{}, "", 7, false, {}},
      {{"-d", "COM3", "-b", "9600"}, "COM3", 9600, false, {}},
      {{"--d=COM3", "--b=0x10"}, "COM3", 16, false, {}},
      {{"-d=a=b"}, "a=b", 7, false, {}},
      {{"-d="}, "", 7, false, {}},
      // A value is taken even when it looks like an option.
      {{"-d", "-h"}, "-h", 7, false, {}},
      {{"-b", "-5"}, "", -5, false, {}},
      {{"-d", "a", "-d", "b"}, "b", 7, false, {}},
      {{"-test", "-d", "x"}, "x", 7, true, {}},
      {{"-test=T", "-test=0"}, "", 7, false, {}},
      // A boolean never takes the next argument: "false" ends the options.
      {{"-test", "false", "-d", "x"}, "", 7, true, {"false", "-d", "x"}},
      {{"--", "-d", "x"}, "", 7, false, {"-d", "x"}},
      {{"-", "-d", "x"}, "", 7, false, {"-", "-d", "x"}},
      {{"file", "-d", "x"}, "", 7, false, {"file", "-d", "x"}},
      {{"-b", "1", "--", "--"}, "", 1, false, {"--"}},
  };
  for (const acceptCase& c : cases) {
    values v;
    Result r = parseInto(v, c.args);
    ASSERT_EQ(r.outcome, Outcome::kParsed) << describe(c.args) << r.message;
    EXPECT_EQ(v.dev, c.dev) << describe(c.args);
    EXPECT_EQ(v.baud, c.baud) << describe(c.args);
    EXPECT_EQ(v.test, c.test) << describe(c.args);
    EXPECT_EQ(r.rest, c.rest) << describe(c.args);
  }
}

struct rejectCase {
  std::vector<std::string> args;
  Outcome outcome;
  std::string message;
};

TEST(FlagSet, ReportsHelpAndFailuresWithTheirLine) {
  const std::vector<rejectCase> cases = {
      // Help, also with a value attached and with two dashes.
      {{"-h"}, Outcome::kHelp, ""},
      {{"-help"}, Outcome::kHelp, ""},
      {{"--help"}, Outcome::kHelp, ""},
      {{"-h=x"}, Outcome::kHelp, ""},
      {{"-help=false"}, Outcome::kHelp, ""},
      {{"-d", "x", "-h", "-y"}, Outcome::kHelp, ""},
      {{"-x"}, Outcome::kFailed, "flag provided but not defined: -x"},
      {{"--x=1"}, Outcome::kFailed, "flag provided but not defined: -x"},
      {{"-D"}, Outcome::kFailed, "flag provided but not defined: -D"},
      {{"-help-me"}, Outcome::kFailed, "flag provided but not defined: -help-me"},
      {{"---x"}, Outcome::kFailed, "bad flag syntax: ---x"},
      {{"-=x"}, Outcome::kFailed, "bad flag syntax: -=x"},
      {{"--=x"}, Outcome::kFailed, "bad flag syntax: --=x"},
      {{"-d"}, Outcome::kFailed, "flag needs an argument: -d"},
      {{"-b", "1", "-b"}, Outcome::kFailed, "flag needs an argument: -b"},
      {{"-b", "x"}, Outcome::kFailed, "invalid value \"x\" for flag -b: parse error"},
      {{"-b="}, Outcome::kFailed, "invalid value \"\" for flag -b: parse error"},
      {{"-b", "09600"}, Outcome::kFailed, "invalid value \"09600\" for flag -b: parse error"},
      {{"-b", "9223372036854775808"},
       Outcome::kFailed,
       "invalid value \"9223372036854775808\" for flag -b: value out of range"},
      {{"-b", "\xff\t\"é"}, Outcome::kFailed, "invalid value \"\\xff\\t\\\"é\" for flag -b: parse error"},
      {{"-test="}, Outcome::kFailed, "invalid boolean value \"\" for -test: parse error"},
      {{"-test=yes"}, Outcome::kFailed, "invalid boolean value \"yes\" for -test: parse error"},
      {{"-test=\n"}, Outcome::kFailed, "invalid boolean value \"\\n\" for -test: parse error"},
  };
  for (const rejectCase& c : cases) {
    values v;
    Result r = parseInto(v, c.args);
    EXPECT_EQ(r.outcome, c.outcome) << describe(c.args);
    EXPECT_EQ(r.message, c.message) << describe(c.args);
  }
}

// The lookup comes before the check for help, so registering these names takes them over: -help
// sets a boolean, and -h reads the next argument, 3, as its integer.
TEST(FlagSet, HelpIsAnOrdinaryOptionOnceRegistered) {
  bool help = false;
  std::int64_t h = 0;
  FlagSet fs;
  fs.Bool(&help, "help", false, "");
  fs.Int(&h, "h", 0, "");
  Result r = fs.Parse({"-help", "-h", "3"});
  EXPECT_EQ(r.outcome, Outcome::kParsed);
  EXPECT_TRUE(help);
  EXPECT_EQ(h, 3);
}

// In "1h2m3.004s" the parts add up to 3600000 + 120000 + 3004 = 3723004 ms. The row with a long
// fraction differs from one second by far less than a nanosecond and must come out as exactly 1s.
// "3000000h" is above the limit of 2562047 whole hours that fit in 64-bit nanoseconds.
TEST(ParseDuration, ReadsUnitSequencesAndRejectsBareNumbers) {
  const struct {
    std::string_view in;
    std::chrono::nanoseconds value;
    NumError err;
  } cases[] = {
      {"0", 0ns, NumError::kNone},
      {"-0", 0ns, NumError::kNone},
      {"50ms", 50ms, NumError::kNone},
      {"1s", 1s, NumError::kNone},
      {"1.5s", 1500ms, NumError::kNone},
      {".5s", 500ms, NumError::kNone},
      {"1.s", 1s, NumError::kNone},
      {"1m30s", 90s, NumError::kNone},
      {"2h", 2h, NumError::kNone},
      {"250us", 250us, NumError::kNone},
      {"250\xC2\xB5s", 250us, NumError::kNone},
      {"250\xCE\xBCs", 250us, NumError::kNone},
      {"100ns", 100ns, NumError::kNone},
      {"1h2m3.004s", 3723004ms, NumError::kNone},
      {"-1.5s", -1500ms, NumError::kNone},
      {"+7ms", 7ms, NumError::kNone},
      {"0.1s", 100ms, NumError::kNone},
      {"1s5ms", 1005ms, NumError::kNone},
      {"1.0000000000000000000001s", 1s, NumError::kNone},
      // A number without a unit would silently mean nanoseconds.
      {"50", 0ns, NumError::kSyntax},
      {"", 0ns, NumError::kSyntax},
      {"-", 0ns, NumError::kSyntax},
      {"ms", 0ns, NumError::kSyntax},
      {"1.5", 0ns, NumError::kSyntax},
      {"5x", 0ns, NumError::kSyntax},
      {"1s5", 0ns, NumError::kSyntax},
      {".s", 0ns, NumError::kSyntax},
      {"1.2.3s", 0ns, NumError::kSyntax},
      {"5 s", 0ns, NumError::kSyntax},
      {"5S", 0ns, NumError::kSyntax},
      {"3000000h", 0ns, NumError::kRange},
      {"99999999999999999999s", 0ns, NumError::kRange},
      {"9223372036854775807ns1ns", 0ns, NumError::kRange},
  };
  for (const auto& c : cases) {
    DurationResult r = ParseDuration(c.in);
    EXPECT_EQ(r.err, c.err) << "input " << c.in;
    // The value is compared for accepted texts only; unlike integers, a duration out of range is
    // not clamped to a limit.
    if (c.err == NumError::kNone) {
      EXPECT_EQ(r.value, c.value) << "input " << c.in;
    }
  }
}

TEST(FlagSet, ReadsDurationsAndCallerParsedValues) {
  std::chrono::nanoseconds d{};
  std::string seen;
  auto parse = [&](const std::vector<std::string>& args) {
    FlagSet fs;
    fs.Duration(&d, "rate", 1s, "period");
    fs.Func("list", "items", [&seen](std::string_view v) -> std::string {
      if (v.empty()) return "empty list";
      seen = std::string(v);
      return "";
    });
    return fs.Parse(args);
  };
  Result r = parse({});
  EXPECT_EQ(r.outcome, Outcome::kParsed);
  EXPECT_EQ(d, 1s) << "the default is stored at registration";
  r = parse({"-rate", "250ms", "--list=a,b"});
  EXPECT_EQ(r.outcome, Outcome::kParsed) << r.message;
  EXPECT_EQ(d, 250ms);
  EXPECT_EQ(seen, "a,b");

  const std::vector<rejectCase> cases = {
      {{"-rate", "5"}, Outcome::kFailed, "invalid value \"5\" for flag -rate: parse error"},
      {{"-rate=3000000h"}, Outcome::kFailed, "invalid value \"3000000h\" for flag -rate: value out of range"},
      {{"-list="}, Outcome::kFailed, "invalid value \"\" for flag -list: empty list"},
      {{"-list"}, Outcome::kFailed, "flag needs an argument: -list"},
  };
  for (const rejectCase& c : cases) {
    r = parse(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << describe(c.args);
    EXPECT_EQ(r.message, c.message) << describe(c.args);
  }
}

// The names and usages are chosen so that each layout rule shows up in one listing: a quoted
// argument name, the fallback words for the types, a boolean without an argument, a default left
// out because it is zero or empty, and a usage of two lines.
TEST(FlagSet, UsageListsOptionsInRegistrationOrderWithDefaults) {
  std::string s;
  std::int64_t n = 0;
  bool b = false;
  std::chrono::nanoseconds d{};
  FlagSet fs;
  fs.String(&s, "link", "", "reach the device through this `PATH`");
  fs.Int(&n, "rtcm-size", 19, "payload bytes");
  fs.Bool(&b, "flood", false, "replay as fast as possible");
  fs.Duration(&d, "rate", 1500ms, "one frame per period");
  // With its argument word this head is 34 characters long, too wide for the 22-character column,
  // so the expected text has it on a line of its own and both usage lines indented below it.
  fs.Func("a-rather-long-option-name", "first line\nsecond line", [](std::string_view) { return std::string(); });
  // The variable s is already bound to "link", whose default was empty. That entry still shows no
  // default, because the text to show is recorded at registration and not read back from the
  // variable.
  fs.String(&s, "name", "x y", "a name");
  std::ostringstream out;
  fs.WriteDefaults(out);
  // One comparison of the whole text also pins the order: "link" comes first and "name" last, as
  // registered, whereas the map alone would list them alphabetically.
  EXPECT_EQ(out.str(),
            "  -link PATH          reach the device through this PATH\n"
            "  -rtcm-size N        payload bytes (default 19)\n"
            "  -flood              replay as fast as possible\n"
            "  -rate DUR           one frame per period (default 1.5s)\n"
            "  -a-rather-long-option-name VALUE\n"
            "                      first line\n"
            "                      second line\n"
            "  -name VALUE         a name (default \"x y\")\n");
}

}  // namespace
}  // namespace flag
