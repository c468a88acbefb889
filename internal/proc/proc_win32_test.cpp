/*
 * Checks the process code against Windows itself: the splitter against the system's own on the
 * shared cases, and the environment reader against a variable set through the wide-character call.
 */
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "internal/proc/cmdline_test.h"
#include "internal/proc/proc.h"
#include "internal/winsys/winsys.h"

namespace proc {
namespace {

// The system's own splitter, looked up at run time: the program itself must
// not link the shell library.
std::vector<std::string> systemSplit(const std::string& line) {
  using Fn = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  // Looked up once, on the first call; null if the library or the function is missing.
  static const Fn fn = [] {
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    return shell ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shell, "CommandLineToArgvW"))) : nullptr;
  }();
  std::vector<std::string> out;
  if (fn == nullptr) return out;
  int n = 0;
  LPWSTR* argv = fn(winsys::Widen(line).c_str(), &n);
  if (argv == nullptr) return out;
  for (int i = 0; i < n; ++i) out.push_back(winsys::Narrow(argv[i]));
  // The system returns the array and its strings as one block, so a single free releases both.
  LocalFree(argv);
  return out;
}

TEST(SplitCommandLine, AgreesWithTheSystemSplitter) {
  // The line "x" has one argument, so an empty list means the system splitter could not run.
  if (systemSplit("x").empty()) GTEST_SKIP() << "no system splitter";
  for (const SplitCase& c : SplitCases()) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(splitCommandLine(c.line), systemSplit(c.line));
  }
}

TEST(ProcessEnv, ValuesArriveAsUtf8) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"ORVELLO_TEST_LANG", L"zh_CN.\u4e2d\u6587"));
  EXPECT_EQ(processEnv("ORVELLO_TEST_LANG"), "zh_CN.\xe4\xb8\xad\xe6\x96\x87");
  // A null value deletes the variable.
  SetEnvironmentVariableW(L"ORVELLO_TEST_LANG", nullptr);
  EXPECT_EQ(processEnv("ORVELLO_TEST_LANG"), "");
}

}  // namespace
}  // namespace proc
