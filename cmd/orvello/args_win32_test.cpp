/*
 * Checks splitCommandLine twice over one table of command lines: against the arguments written out
 * beside each line, and against what the running Windows itself returns. The second check converts
 * each line to UTF-16 for the system call and its results back to UTF-8, so both sides compare as
 * bytes.
 */
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "cmd/orvello/args_win32.h"

namespace orvello {
namespace {

using Args = std::vector<std::string>;

std::wstring widen(const std::string& s) {
  // The conversion call rejects a zero length, so empty text is answered here.
  if (s.empty()) return std::wstring();
  // The first call only measures; with an explicit length no terminator is counted.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w) {
  const int len = static_cast<int>(wcslen(w));
  if (len == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
  return s;
}

// The system's own splitter, looked up at run time: the program itself must
// not link the shell library.
Args systemSplit(const std::string& line) {
  using Fn = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  // Looked up once; the library is never unloaded, so the pointer stays valid.
  static const Fn fn = [] {
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    return shell ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shell, "CommandLineToArgvW"))) : nullptr;
  }();
  Args out;
  // An empty result means the lookup or the split failed.
  if (fn == nullptr) return out;
  int n = 0;
  LPWSTR* argv = fn(widen(line).c_str(), &n);
  if (argv == nullptr) return out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(argv[i]));
  // The pointers and their strings share one block, so this frees both, after the copies are made.
  LocalFree(argv);
  return out;
}

struct SplitCase {
  std::string line;
  Args want;
};

// In the line with four quotes, the first opens a group, the next two give a literal quote and
// close it, and the fourth opens another that takes in the blank and x.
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
  // Even a one-letter line yields a program name, so empty means the splitter is unavailable.
  if (systemSplit("x").empty()) GTEST_SKIP() << "no system splitter";
  for (const SplitCase& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(splitCommandLine(c.line), systemSplit(c.line));
  }
}

}  // namespace
}  // namespace orvello
