#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "internal/proc/proc.h"
#include "internal/winsys/winsys.h"

namespace proc {
namespace {

std::string modulePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return winsys::Narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

// The C runtime's argv is in the ANSI code page and loses characters outside
// it, so the arguments are split again from the UTF-16 command line. The
// splitting is done here rather than by the shell library, which would bring
// in the window manager's libraries: a console program that loads those no
// longer receives the log-off and shut-down events.
std::vector<std::string> processArgs(int argc, char** argv) {
  const wchar_t* line = GetCommandLineW();
  if (line != nullptr && *line != L'\0') return splitCommandLine(winsys::Narrow(line));
  std::vector<std::string> args;
  if (std::string self = modulePath(); !self.empty()) {
    args.push_back(std::move(self));
    return args;
  }
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

std::string processEnv(const char* name) {
  const std::wstring key = winsys::Widen(name);
  DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(key.c_str(), value.data(), n);
  return winsys::Narrow(std::wstring_view(value.data(), n));
}

}  // namespace proc
