/*
 * Keeps command lines and their expected arguments in one table, checks splitCommandLine against
 * it and lends the same table to the test that runs the system splitter.
 */
#include "internal/proc/cmdline_test.h"

#include <gtest/gtest.h>

#include "internal/proc/proc.h"

namespace proc {

const std::vector<SplitCase>& SplitCases() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The row that starts with "C:\tools\"x shows that a backslash does not escape a quote in
  // the program name: the quote ends the name and x starts the next argument.
  static const std::vector<SplitCase> cases = {
      {"orvello.exe -d COM3", {"orvello.exe", "-d", "COM3"}},
      {"  orvello", {"", "orvello"}},
      {"orvello\t-d\t\tCOM3  ", {"orvello", "-d", "COM3"}},
      {R"("C:\Program Files\orvello.exe" -c "conf\my file.cmd")",
       {R"(C:\Program Files\orvello.exe)", "-c", R"(conf\my file.cmd)"}},
      {R"("C:\tools\"x -d COM3)", {R"(C:\tools\)", "x", "-d", "COM3"}},
      {R"(C:\a\b\ -c conf\x.cmd)", {R"(C:\a\b\)", "-c", R"(conf\x.cmd)"}},
      {R"(p a\\b a\\\"b "a\\" "a\\\"b")", {"p", R"(a\\b)", R"(a\"b)", R"(a\)", R"(a\"b)"}},
      {R"(p "" "a b"c d"e f"g)", {"p", "", "a bc", "de fg"}},
      {R"(p """a""" b""c "a""b")", {"p", R"("a")", "bc", R"(a"b)"}},
      {R"(p """""" x)", {"p", R"("")", "x"}},
      {R"(p """" x)", {"p", R"(" x)"}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"p -c conf\\\xe4\xb8\xad\xe6\x96\x87.cmd -d \"COM 3\"",
       {"p", "-c", "conf\\\xe4\xb8\xad\xe6\x96\x87.cmd", "-d", "COM 3"}},
      {"p \xf0\x9f\x98\x80 \"\xc3\xa9 \xc3\xa8\"", {"p", "\xf0\x9f\x98\x80", "\xc3\xa9 \xc3\xa8"}},
  };
  return cases;
}

namespace {

TEST(SplitCommandLine, FollowsTheSystemRules) {
  for (const SplitCase& c : SplitCases()) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(splitCommandLine(c.line), c.want);
  }
}

}  // namespace
}  // namespace proc
