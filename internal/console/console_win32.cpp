#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "internal/console/console.h"
#include "internal/winsys/winsys.h"

namespace console {
namespace {

// How often a standard stream in non-blocking pipe mode is looked at again
// while it cannot take or give bytes; Windows offers no wait on a pipe's
// readiness for synchronous handles.
constexpr DWORD kPipeRetryMillis = 5;

// Bytes at the end of s that begin a UTF-8 sequence still missing its last
// bytes: they wait for the next write instead of showing as U+FFFD.
std::size_t incompleteTail(std::string_view s) {
  const std::size_t limit = std::min<std::size_t>(s.size(), 3);
  for (std::size_t back = 1; back <= limit; ++back) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = 0;
    if (c >= 0xC2 && c <= 0xDF) need = 2;
    else if (c >= 0xE0 && c <= 0xEF) need = 3;
    else if (c >= 0xF0 && c <= 0xF4) need = 4;
    return need > back ? back : 0;
  }
  return 0;
}

// One standard stream. A console gets UTF-16, so any code page shows the
// text; a pipe or file gets the UTF-8 bytes unchanged.
class output {
 public:
  explicit output(DWORD which) : which_(which) {}

  bool Write(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    HANDLE h = GetStdHandle(which_);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    if (!GetConsoleMode(h, &mode)) {
      // Redirected after text went to a console: the held bytes go first.
      std::string held;
      held.swap(carry_);
      return writeFile(h, held) && writeFile(h, bytes);
    }
    std::string text = carry_;
    carry_.clear();
    text.append(bytes);
    const std::size_t tail = incompleteTail(text);
    carry_.assign(text, text.size() - tail, tail);
    text.resize(text.size() - tail);
    return writeConsole(h, winsys::Widen(text));
  }

 private:
  static bool writeConsole(HANDLE h, const std::wstring& wide) {
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD done = 0;
      DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
      // A surrogate pair is not cut between two calls.
      if (chunk < left && p[chunk - 1] >= 0xD800 && p[chunk - 1] <= 0xDBFF) --chunk;
      if (!WriteConsoleW(h, p, chunk, &done, nullptr) || done == 0) return false;
      p += done;
      left -= done;
    }
    return true;
  }

  static bool writeFile(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
      DWORD done = 0;
      const DWORD chunk = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
      if (!WriteFile(h, bytes.data(), chunk, &done, nullptr)) return false;
      // A pipe in non-blocking mode (PIPE_NOWAIT) that is full takes nothing
      // and still reports success: wait for its reader instead of dropping text.
      if (done == 0) {
        Sleep(kPipeRetryMillis);
        continue;
      }
      bytes.remove_prefix(done);
    }
    return true;
  }

  const DWORD which_;
  std::mutex mu_;
  std::string carry_;
};

// Standard input. A console is read as UTF-16 and handed on as UTF-8; a pipe
// or file is passed through.
class input {
 public:
  bool Read(char* buf, std::size_t cap, std::size_t& n) {
    n = 0;
    if (cap == 0) return true;
    std::lock_guard<std::mutex> lock(mu_);
    if (pending_.empty()) {
      HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
      // A process started without standard input has nothing to read.
      if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;
      DWORD mode = 0;
      if (!GetConsoleMode(h, &mode)) return readFile(h, buf, cap, n);
      if (!readConsole(h)) return false;
    }
    n = std::min(cap, pending_.size());
    std::memcpy(buf, pending_.data(), n);
    pending_.erase(0, n);
    return true;
  }

 private:
  static bool readFile(HANDLE h, char* buf, std::size_t cap, std::size_t& n) {
    const DWORD want = cap > (1u << 30) ? (1u << 30) : static_cast<DWORD>(cap);
    for (;;) {
      DWORD got = 0;
      if (ReadFile(h, buf, want, &got, nullptr)) {
        n = got;
        return true;
      }
      const DWORD code = GetLastError();
      // The writer closed its end of the pipe: the input has ended.
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return true;
      // A pipe in non-blocking mode (PIPE_NOWAIT) with nothing in it yet.
      if (code == ERROR_NO_DATA) {
        Sleep(kPipeRetryMillis);
        continue;
      }
      return false;
    }
  }

  // Fills pending_ with the next text the console delivers (a whole line in
  // its usual line mode); leaves it empty at the end of the input.
  bool readConsole(HANDLE h) {
    for (;;) {
      wchar_t wbuf[1024];
      std::size_t have = 0;
      if (highSurrogate_ != 0) {
        wbuf[have++] = highSurrogate_;
        highSurrogate_ = 0;
      }
      DWORD got = 0;
      if (!ReadConsoleW(h, wbuf + have, static_cast<DWORD>(std::size(wbuf) - have), &got, nullptr)) return false;
      if (got == 0) return true;
      have += got;
      // The first half of a pair waits for its second half.
      if (wbuf[have - 1] >= 0xD800 && wbuf[have - 1] <= 0xDBFF) {
        highSurrogate_ = wbuf[--have];
        if (have == 0) continue;
      }
      // Ctrl+Z at the start of a line is how a console operator ends input.
      if (atLineStart_ && wbuf[0] == 0x1A) return true;
      atLineStart_ = wbuf[have - 1] == L'\n';
      pending_ = winsys::Narrow(std::wstring_view(wbuf, have));
      return true;
    }
  }

  std::mutex mu_;
  std::string pending_;
  wchar_t highSurrogate_ = 0;
  bool atLineStart_ = true;
};

// Never destroyed: output may still be written from any thread until _Exit.
output& stdoutStream() {
  static output* o = new output(STD_OUTPUT_HANDLE);
  return *o;
}

output& stderrStream() {
  static output* o = new output(STD_ERROR_HANDLE);
  return *o;
}

input& stdinStream() {
  static input* i = new input();
  return *i;
}

}  // namespace

void OpenStandardStreams() {
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (const DWORD w : which) {
    const HANDLE h = GetStdHandle(w);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    const DWORD access = w == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
    const HANDLE nul = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (nul != INVALID_HANDLE_VALUE) SetStdHandle(w, nul);
  }
}

bool WriteStdout(std::string_view bytes) { return stdoutStream().Write(bytes); }
bool WriteStderr(std::string_view bytes) { return stderrStream().Write(bytes); }

bool ReadStdin(char* buf, std::size_t cap, std::size_t& n) { return stdinStream().Read(buf, cap, n); }

}  // namespace console
