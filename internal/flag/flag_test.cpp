#include "internal/flag/flag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace flag {
namespace {

using std::string_view_literals::operator""sv;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct IntCase {
  std::string_view in;
  std::int64_t value;
  NumError err;
};

TEST(ParseInt, ReadsEveryBaseAndRejectsLikeTheReference) {
  const IntCase cases[] = {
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
  for (const IntCase& c : cases) {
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
  for (std::string_view s : {"", "yes", "on", "tRUE", "2", " true", "true ", "00"}) {
    EXPECT_EQ(ParseBool(s).err, NumError::kSyntax) << s;
  }
}

// The options of one command line, as a parse leaves them.
struct Values {
  std::string dev;
  std::int64_t baud = 0;
  bool test = false;
};

std::string describe(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "] ";
  return s;
}

// Parses args with one option of each kind, as the program has them.
Result parseInto(Values& v, const std::vector<std::string>& args) {
  FlagSet fs;
  fs.String(&v.dev, "d", "", "device");
  fs.Int(&v.baud, "b", 7, "baud");
  fs.Bool(&v.test, "test", false, "test");
  return fs.Parse(args);
}

struct AcceptCase {
  std::vector<std::string> args;
  std::string dev;
  std::int64_t baud;
  bool test;
  std::vector<std::string> rest;
};

TEST(FlagSet, AcceptsBothValueFormsAndStopsAtTheFirstNonOption) {
  const std::vector<AcceptCase> cases = {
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
  for (const AcceptCase& c : cases) {
    Values v;
    Result r = parseInto(v, c.args);
    ASSERT_EQ(r.outcome, Outcome::kParsed) << describe(c.args) << r.message;
    EXPECT_EQ(v.dev, c.dev) << describe(c.args);
    EXPECT_EQ(v.baud, c.baud) << describe(c.args);
    EXPECT_EQ(v.test, c.test) << describe(c.args);
    EXPECT_EQ(r.rest, c.rest) << describe(c.args);
  }
}

struct RejectCase {
  std::vector<std::string> args;
  Outcome outcome;
  std::string message;
};

TEST(FlagSet, ReportsHelpAndFailuresWithTheirLine) {
  const std::vector<RejectCase> cases = {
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
      {{"-b", "9223372036854775808"}, Outcome::kFailed,
       "invalid value \"9223372036854775808\" for flag -b: value out of range"},
      {{"-b", "\xff\t\"é"}, Outcome::kFailed, "invalid value \"\\xff\\t\\\"é\" for flag -b: parse error"},
      {{"-test="}, Outcome::kFailed, "invalid boolean value \"\" for -test: parse error"},
      {{"-test=yes"}, Outcome::kFailed, "invalid boolean value \"yes\" for -test: parse error"},
      {{"-test=\n"}, Outcome::kFailed, "invalid boolean value \"\\n\" for -test: parse error"},
  };
  for (const RejectCase& c : cases) {
    Values v;
    Result r = parseInto(v, c.args);
    EXPECT_EQ(r.outcome, c.outcome) << describe(c.args);
    EXPECT_EQ(r.message, c.message) << describe(c.args);
  }
}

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

}  // namespace
}  // namespace flag
