/*
 * Runs a program on Windows and returns its two outputs and exit code. The arguments are joined
 * into one quoted command line, the child gets the write ends of two pipes, and a thread for each
 * pipe collects what it prints. The calling thread waits for the process, ends it after the limit,
 * and joins both threads before the result is used.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <thread>

#include "internal/testsupport/child.h"
#include "internal/winsys/winsys.h"

namespace testsupport {
namespace {

// Quotes one argument so that the command-line splitter gives it back as is.
std::wstring quoteArg(const std::wstring& a) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t ch : a) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so a\"b becomes "a\\\"b".
    if (ch == L'"') q.append(2 * backslashes + 1, L'\\');
    else q.append(backslashes, L'\\');
    backslashes = 0;
    q.push_back(ch);
  }
  // Doubled so that a trailing backslash doesn't escape the closing quote.
  q.append(2 * backslashes, L'\\');
  q.push_back(L'"');
  return q;
}

// Reads until ReadFile fails, as it does once the last write end is closed and the pipe is empty.
std::string drain(HANDLE h) {
  std::string data;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) data.append(buf, n);
  return data;
}

}  // namespace

ProcessResult RunProgram(const std::string& program, const std::string& argv0, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
  ProcessResult res;
  std::string bin = program;
  // A cross build run under Wine sees the build tree's Unix path on drive Z:.
  if (!bin.empty() && bin[0] == '/') {
    for (char& ch : bin) ch = ch == '/' ? '\\' : ch;
    bin = "Z:" + bin;
  }
  std::wstring cmdline = quoteArg(winsys::Widen(argv0));
  for (const std::string& a : args) cmdline += L" " + quoteArg(winsys::Widen(a));

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outR, outW, errR, errW;
  if (!CreatePipe(&outR, &outW, &sa, 0) || !CreatePipe(&errR, &errW, &sa, 0)) return res;
  // The pipes were created inheritable for the child's sake; the read ends are taken back so that
  // they stay with the parent.
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = outW;
  si.hStdError = errW;
  PROCESS_INFORMATION pi{};
  // The program path and the command line are passed apart, which lets argv0 differ from the file.
  // CreateProcessW may write to the command line, hence the mutable buffer.
  BOOL ok = CreateProcessW(winsys::Widen(bin).c_str(), cmdline.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                           &pi);
  // With these copies left open, the drains would never end.
  CloseHandle(outW);
  CloseHandle(errW);
  CloseHandle(nul);
  if (!ok) {
    CloseHandle(outR);
    CloseHandle(errR);
    return res;
  }
  // One thread per pipe, so that a child filling one of them is never stuck while the other is
  // read.
  std::thread outT([&] { res.out = drain(outR); });
  std::thread errT([&] { res.err = drain(errR); });
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 99);
  }
  // Termination completes asynchronously; the exit code is final only after this wait. A child
  // ended for the limit reports 99.
  WaitForSingleObject(pi.hProcess, INFINITE);
  outT.join();
  errT.join();
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  res.status = static_cast<int>(code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(outR);
  CloseHandle(errR);
  return res;
}

}  // namespace testsupport
