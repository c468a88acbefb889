#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "internal/proc/proc.h"
#include "internal/winsys/winsys.h"

namespace proc {
namespace {

using Args = std::vector<std::string>;

// The system's own splitter, looked up at run time: the program itself must
// not link the shell library.
Args systemSplit(const std::string& line) {
  using Fn = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  static const Fn fn = [] {
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    return shell ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shell, "CommandLineToArgvW"))) : nullptr;
  }();
  Args out;
  if (fn == nullptr) return out;
  int n = 0;
  LPWSTR* argv = fn(winsys::Widen(line).c_str(), &n);
  if (argv == nullptr) return out;
  for (int i = 0; i < n; ++i) out.push_back(winsys::Narrow(argv[i]));
  LocalFree(argv);
  return out;
}

struct SplitCase {
  std::string line;
  Args want;
};

const SplitCase kCases[] = {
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
    {"p -c conf\\\xe4\xb8\xad\xe6\x96\x87.cmd -d \"COM 3\"", {"p", "-c", "conf\\\xe4\xb8\xad\xe6\x96\x87.cmd", "-d", "COM 3"}},
    {"p \xf0\x9f\x98\x80 \"\xc3\xa9 \xc3\xa8\"", {"p", "\xf0\x9f\x98\x80", "\xc3\xa9 \xc3\xa8"}},
};

TEST(SplitCommandLine, FollowsTheSystemRules) {
  for (const SplitCase& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(splitCommandLine(c.line), c.want);
  }
}

TEST(SplitCommandLine, AgreesWithTheSystemSplitter) {
  if (systemSplit("x").empty()) GTEST_SKIP() << "no system splitter";
  for (const SplitCase& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(splitCommandLine(c.line), systemSplit(c.line));
  }
}

TEST(ProcessEnv, ValuesArriveAsUtf8) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"ORVELLO_TEST_LANG", L"zh_CN.\u4e2d\u6587"));
  EXPECT_EQ(processEnv("ORVELLO_TEST_LANG"), "zh_CN.\xe4\xb8\xad\xe6\x96\x87");
  SetEnvironmentVariableW(L"ORVELLO_TEST_LANG", nullptr);
  EXPECT_EQ(processEnv("ORVELLO_TEST_LANG"), "");
}

}  // namespace
}  // namespace proc
