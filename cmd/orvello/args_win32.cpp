#include <windows.h>
#include <shellapi.h>

#include "cmd/orvello/flags.h"

namespace orvello {
namespace {

std::string toUTF8(const wchar_t* w) {
  int len = static_cast<int>(wcslen(w));
  if (len == 0) return std::string();
  // Unpaired surrogates become U+FFFD, so the result is always valid UTF-8.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

// The C runtime's argv is in the ANSI code page and loses characters outside
// it, so the arguments are split again from the UTF-16 command line.
std::vector<std::string> processArgs(int argc, char** argv) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv != nullptr) {
    for (int i = 0; i < n; ++i) args.push_back(toUTF8(wargv[i]));
    LocalFree(wargv);
    return args;
  }
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

}  // namespace orvello
