#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "cmd/orvello/args_win32.h"
#include "cmd/orvello/flags.h"

namespace orvello {
namespace {

std::string toUTF8(const wchar_t* w, std::size_t len) {
  if (len == 0) return std::string();
  // Unpaired surrogates become U+FFFD, so the result is always valid UTF-8.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string modulePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return toUTF8(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();

  std::string program;
  if (i < n && line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') program.push_back(line[i++]);
    if (i < n) ++i;
  } else {
    while (i < n && !isBlank(line[i])) program.push_back(line[i++]);
  }
  args.push_back(std::move(program));

  for (;;) {
    while (i < n && isBlank(line[i])) ++i;
    if (i == n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !isBlank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (line[i] == '"') {
        ++i;
        if (quoted && i < n && line[i] == '"') {
          arg.push_back('"');
          ++i;
        }
        quoted = !quoted;
      } else {
        arg.push_back(line[i++]);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// The C runtime's argv is in the ANSI code page and loses characters outside
// it, so the arguments are split again from the UTF-16 command line. The
// splitting is done here rather than by the shell library, which would bring
// in the window manager's libraries: a console program that loads those no
// longer receives the log-off and shut-down events.
std::vector<std::string> processArgs(int argc, char** argv) {
  const wchar_t* line = GetCommandLineW();
  if (line != nullptr && *line != L'\0') return splitCommandLine(toUTF8(line, wcslen(line)));
  std::vector<std::string> args;
  if (std::string self = modulePath(); !self.empty()) {
    args.push_back(std::move(self));
    return args;
  }
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

}  // namespace orvello
