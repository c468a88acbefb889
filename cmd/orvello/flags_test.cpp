/*
 * Checks the command line at three depths: the usage text alone, the record and error that
 * readFlags returns within the test process, and the exit status and output of the built program
 * run as a child. The in-process tests can go through many command lines because readFlags reports
 * an exit instead of performing one. The child runs then cover the printing and exiting that
 * parseFlags and Main add on top. Their expected usage text comes from printUsage, whose wording
 * the first test pins as a literal.
 */
#include "cmd/orvello/flags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "internal/testsupport/child.h"
#include "internal/text/duration.h"

namespace orvello {
namespace {

using namespace std::chrono_literals;

std::string usageFor(const std::string& argv0) {
  std::ostringstream os;
  printUsage(os, argv0);
  return os.str();
}

// The expected text is written out in full, so a change of wording, spacing or line breaks in
// printUsage fails here.
TEST(PrintUsage, WritesTheFixedTextForTheProgramName) {
  EXPECT_EQ(usageFor("orvello"),
            "Usage: orvello -d <device> -b <baud> [options]\n"
            "\n"
            "Options:\n"
            "  -d string\n"
            "        Serial device path (required)\n"
            "  -b int\n"
            "        Serial baud rate (required)\n"
            "  -c string\n"
            "        Path to command file; interactive menu if omitted\n"
            "  -i int\n"
            "        Interval between commands in milliseconds (default 100)\n"
            "  -h\n"
            "        Show this help and exit\n");
}

TEST(PrintUsage, ShowsOnlyTheLastElementOfTheNameAsTyped) {
  struct Case {
    std::string argv0;
    std::string name;
  };
  // Both slashes separate elements, trailing separators are dropped, and a drive or share prefix
  // is cut off before the last element is taken: C:/tools\x/orvello.exe and C:orvello.exe both
  // give orvello.exe. An empty name gives a dot, and a name with no element left, such as C: or
  // ///, gives a single backslash.
  const Case cases[] = {
      {"orvello", "orvello"},
      {"orvello.exe", "orvello.exe"},
      {"./orvello", "orvello"},
      {"/usr/local/bin/orvello", "orvello"},
      {"C:\\tools\\orvello.exe", "orvello.exe"},
      {"C:/tools\\x/orvello.exe", "orvello.exe"},
      {"C:orvello.exe", "orvello.exe"},
      {"..\\bin\\orvello", "orvello"},
      {"orvello/", "orvello"},
      {"tools\\orvello\\\\", "orvello"},
      {"\\\\server\\share\\orvello.exe", "orvello.exe"},
      {"\\\\?\\C:\\tools\\orvello.exe", "orvello.exe"},
      {"my tool.exe", "my tool.exe"},
      {"", "."},
      {"///", "\\"},
      {"\\", "\\"},
      {"C:", "\\"},
      {"C:\\", "\\"},
      {"\\\\server\\share", "\\"},
      {"\\\\server\\share\\", "\\"},
  };
  for (const Case& c : cases) {
    std::string got = usageFor(c.argv0);
    // The name appears on this line alone; the rest of the text is pinned by the test above.
    std::string firstLine = got.substr(0, got.find('\n'));
    EXPECT_EQ(firstLine, "Usage: " + c.name + " -d <device> -b <baud> [options]") << "argv0 [" << c.argv0 << "]";
  }
}

// One line per field so a mismatch shows which one.
std::string describe(const config& c) {
  std::ostringstream os;
  // Every field of config has to appear here, since records are compared through this text and a
  // field left out would go unchecked.
  os << "device=" << c.device << "\nbaud=" << c.baud << "\ncommandFile=" << c.commandFile
     << "\ninterval=" << text::FormatDuration(c.interval) << "\ntest=" << c.test << "\ndtr=" << c.dtr
     << "\nrts=" << c.rts << "\nreadTimeout=" << text::FormatDuration(c.readTimeout) << "\nmode=" << c.mode;
  return os.str();
}

// What readFlags yields for a bare -d. The 100 ms and 200 ms come from the option defaults,
// whereas a plain config starts both durations at zero.
config withDefaults(std::string device) {
  config c;
  c.device = std::move(device);
  c.baud = 230400;
  c.interval = 100ms;
  c.readTimeout = 200ms;
  return c;
}

TEST(ReadFlags, ValidCommandLinesFillTheRecord) {
  struct Case {
    std::vector<std::string> args;
    config want;
  };
  std::vector<Case> cases;
  // Each row starts from the COM3 defaults, and tweak states just what the options change. The
  // program name goes in front because readFlags parses from args[1] on and takes a lone name for
  // an empty command line.
  auto add = [&cases](std::vector<std::string> args, auto tweak) {
    config c = withDefaults("COM3");
    tweak(c);
    args.insert(args.begin(), "orvello");
    cases.push_back({std::move(args), c});
  };
  add({"-d", "COM3"}, [](config&) {});
  add({"-d", "COM3", "-c", "x.cmd"}, [](config& c) {
    c.commandFile = "x.cmd";
    c.mode = modeCustom;
  });
  // The dump mode ignores -c and leaves the mode unknown.
  add({"-test", "-d", "COM3", "-c", "x.cmd"}, [](config& c) {
    c.test = true;
    c.commandFile = "x.cmd";
  });
  // Hexadecimal 38400 is 3*65536 + 8*4096 + 4*256 = 230400, the default rate, so baud needs no
  // tweak. Zero is the lowest count accepted for both durations.
  add({"--d=COM3", "-b", "0x38400", "-i", "0", "-read-timeout", "0"}, [](config& c) {
    c.interval = 0ns;
    c.readTimeout = 0ns;
  });
  // The 0o prefix makes 17 octal, 8 + 7 = 15, and the underscore merely groups digits, so 1_000 is
  // 1000 ms.
  add({"-d", "COM3", "-b", "9600", "-i", "0o17", "-read-timeout=1_000"}, [](config& c) {
    c.baud = 9600;
    c.interval = 15ms;
    c.readTimeout = 1s;
  });
  add({"-d", "COM3", "-dtr", "-rts=T"}, [](config& c) {
    c.dtr = true;
    c.rts = true;
  });
  // A repeated option keeps its last value, here and for -d and -b in the next row.
  add({"-d", "COM3", "-dtr", "-dtr=false", "--rts=0"}, [](config&) {});
  add({"-d", "X", "-d", "COM3", "-b", "1", "-b", "115200"}, [](config& c) { c.baud = 115200; });
  // The largest millisecond counts that still fit a duration.
  add({"-d", "COM3", "-i", "9223372036854", "-read-timeout", "9223372036854"}, [](config& c) {
    // In nanoseconds this is 9223372036854000000, under the signed 64-bit limit of
    // 9223372036854775807; one more millisecond would pass it.
    c.interval = std::chrono::milliseconds(9223372036854);
    c.readTimeout = std::chrono::milliseconds(9223372036854);
  });
  // Everything after the first non-option is ignored.
  add({"-d", "COM3", "x.cmd", "-b", "0"}, [](config&) {});
  // The double dash ends the options; if -b 0 were still read as one, validation would refuse the
  // rate.
  add({"-d", "COM3", "--", "-b", "0"}, [](config&) {});
  {
    // An option that needs a value takes the next word whatever it looks like, so -h is the device
    // name here and not a call for help.
    config c = withDefaults("-h");
    cases.push_back({{"orvello", "-d", "-h"}, c});
  }

  for (const Case& c : cases) {
    flagsResult r = readFlags(c.args);
    std::string where;
    for (const std::string& a : c.args) where += "[" + a + "] ";
    // Stops the test, because on an exit readFlags returns before it fills the durations and the
    // comparison below would mean nothing.
    ASSERT_FALSE(r.exit) << where << r.errText;
    EXPECT_FALSE(r.err) << where << r.err.Message();
    EXPECT_EQ(describe(r.cfg), describe(c.want)) << where;
  }
}

TEST(ReadFlags, ValidationStopsAtTheFirstFailingRule) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Rows that break several rules at once fix the order of the checks: interval, read-timeout,
  // device, baud. The first row breaks three of them and must report the interval alone.
  const Case cases[] = {
      {{"o", "-d", "COM3", "-i", "-1", "-read-timeout", "-1", "-b", "0"}, "interval must be non-negative"},
      {{"o", "-d", "COM3", "-i", "9223372036855", "-read-timeout", "-1"},
       "interval must be at most 9223372036854 milliseconds"},
      {{"o", "-i", "1", "-read-timeout", "-1", "-b", "0"}, "read-timeout must be non-negative"},
      {{"o", "-d", "COM3", "-read-timeout", "9223372036855"},
       "read-timeout must be at most 9223372036854 milliseconds"},
      {{"o", "-test", "-b", "0"}, "test mode requires -d serial device"},
      {{"o", "-test", "-d", "COM3", "-b", "0"}, "invalid baud rate 0"},
      {{"o", "-b", "0"}, "missing -d serial device"},
      {{"o", "-d", "COM3", "-b", "-5"}, "invalid baud rate -5"},
      {{"o", "-d", "COM3", "-b", "-9223372036854775808"}, "invalid baud rate -9223372036854775808"},
      // A boolean stops the options at a following word.
      {{"o", "-test", "false", "-d", "COM3"}, "test mode requires -d serial device"},
  };
  for (const Case& c : cases) {
    flagsResult r = readFlags(c.args);
    EXPECT_FALSE(r.exit) << c.err;
    EXPECT_EQ(r.err.Message(), c.err);
  }
  // The record keeps what was parsed before the failing rule.
  flagsResult r = readFlags({"o", "-d", "COM3", "-b", "9600", "-i", "-1"});
  // The parser writes device and baud straight into the record, so they survive an interval that
  // is refused afterwards.
  EXPECT_EQ(r.cfg.device, "COM3");
  EXPECT_EQ(r.cfg.baud, 9600);
}

// The name is passed apart from the binary's path, so a test can choose what the usage line shows.
testsupport::ProcessResult runProgram(const std::string& argv0, const std::vector<std::string>& args) {
  return testsupport::RunProgram(ORVELLO_BIN, argv0, args);
}

// Help and parser failures are followed by the usage text; validation errors are printed by Main
// as a single line starting with "invalid arguments: ".
struct RunCase {
  std::vector<std::string> args;
  std::string err;  // the part before the usage text, or the whole of stderr
  bool usage;       // the usage text follows `err`
  int status;
};

TEST(Program, EndsWithTheStatusAndStandardErrorOfTheCommandLine) {
  const std::string argv0 = "tools/orvello";
  const std::string usage = usageFor(argv0);
  // The expected text comes from the same printUsage that the program calls, so its start is
  // checked before the rows rely on it.
  ASSERT_NE(usage.find("Usage: orvello -d"), std::string::npos);
  // Parsing runs left to right and ends at the first help option, even one written -help=false, so
  // the -x after it goes unreported. Status 2 covers both parser failures and validation errors.
  std::vector<RunCase> cases = {
      {{}, "", true, 0},
      {{"-h"}, "", true, 0},
      {{"-help"}, "", true, 0},
      {{"--help"}, "", true, 0},
      {{"-h=x"}, "", true, 0},
      {{"-d", "COM3", "-help=false", "-x"}, "", true, 0},
      {{"-x"}, "flag provided but not defined: -x\n", true, 2},
      {{"-d", "COM3", "-dtr=yes"}, "invalid boolean value \"yes\" for -dtr: parse error\n", true, 2},
      {{"-d", "COM3", "-rts="}, "invalid boolean value \"\" for -rts: parse error\n", true, 2},
      {{"-d", "COM3", "-b", "09600"}, "invalid value \"09600\" for flag -b: parse error\n", true, 2},
      {{"-d", "COM3", "-b", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -b: value out of range\n",
       true,
       2},
      {{"-d", "COM3", "-i", "1.5"}, "invalid value \"1.5\" for flag -i: parse error\n", true, 2},
      {{"-b", "é\t\x1b"}, "invalid value \"é\\t\\x1b\" for flag -b: parse error\n", true, 2},
      {{"---x"}, "bad flag syntax: ---x\n", true, 2},
      {{"-=x"}, "bad flag syntax: -=x\n", true, 2},
      {{"-d", "COM3", "-c"}, "flag needs an argument: -c\n", true, 2},
      {{"-d", "COM3", "-b", "0"}, "invalid arguments: invalid baud rate 0\n", false, 2},
      {{"-d", "COM3", "-b", "-5"}, "invalid arguments: invalid baud rate -5\n", false, 2},
      {{"-d", "COM3", "-i", "-1", "-read-timeout", "-1"},
       "invalid arguments: interval must be non-negative\n",
       false,
       2},
      {{"-d", "COM3", "-i", "9223372036855"},
       "invalid arguments: interval must be at most 9223372036854 milliseconds\n",
       false,
       2},
      {{"-d", "COM3", "-read-timeout", "18446744073709551"},
       "invalid arguments: read-timeout must be at most 9223372036854 milliseconds\n",
       false,
       2},
      {{"-test", "-b", "9600"}, "invalid arguments: test mode requires -d serial device\n", false, 2},
      {{"-b", "9600"}, "invalid arguments: missing -d serial device\n", false, 2},
      {{"-test", "false", "-d", "COM3"}, "invalid arguments: test mode requires -d serial device\n", false, 2},
      {{"--", "-d", "COM3"}, "invalid arguments: missing -d serial device\n", false, 2},
  };
#ifndef _WIN32
  // Windows arguments are UTF-16, so only here can a byte that is not UTF-8 arrive.
  cases.push_back({{"-b", "\xff\xfe"}, "invalid value \"\\xff\\xfe\" for flag -b: parse error\n", true, 2});
#endif

  for (const RunCase& c : cases) {
    std::string where;
    for (const std::string& a : c.args) where += "[" + a + "] ";
    testsupport::ProcessResult r = runProgram(argv0, c.args);
    EXPECT_EQ(r.status, c.status) << where;
    // Usage and errors go to standard error alone, and each row ends before a port would be
    // opened.
    EXPECT_EQ(r.out, "") << where;
    EXPECT_EQ(r.err, c.err + (c.usage ? usage : std::string())) << where;
  }
}

}  // namespace
}  // namespace orvello
