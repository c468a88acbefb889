#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/console/console.h"

namespace {

// Points one standard handle elsewhere for the life of the guard.
class stdHandleSwap {
 public:
  stdHandleSwap(DWORD which, HANDLE h) : which_(which), saved_(GetStdHandle(which)) { SetStdHandle(which, h); }
  ~stdHandleSwap() { SetStdHandle(which_, saved_); }
  stdHandleSwap(const stdHandleSwap&) = delete;
  stdHandleSwap& operator=(const stdHandleSwap&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
};

struct pipePair {
  HANDLE r = nullptr, w = nullptr;
  pipePair() { CreatePipe(&r, &w, nullptr, 1 << 16); }
  ~pipePair() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (r) CloseHandle(r);
    r = nullptr;
  }
  void closeWrite() {
    if (w) CloseHandle(w);
    w = nullptr;
  }
  std::string readAll() {
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(r, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
  }
};

std::string readStdinToEnd() {
  std::string got;
  char buf[7];  // small, so that text is handed out over several reads
  for (int guard = 0; guard < 1000; ++guard) {
    std::size_t n = 0;
    if (!console::ReadStdin(buf, sizeof buf, n)) return got + "<failed>";
    if (n == 0) return got;
    got.append(buf, n);
  }
  return got + "<no end>";
}

TEST(ConsoleRedirected, OutputBytesReachAPipeUnchangedEvenWhenSplit) {
  pipePair p;
  ASSERT_NE(p.r, nullptr);
  // U+4E2D cut after its second byte, a stray continuation byte, an invalid byte.
  const std::vector<std::string> writes = {"\xe4\xb8", "\xad\xe6\x96\x87\n", "\x80", "\xff ok\n"};
  {
    stdHandleSwap swap(STD_OUTPUT_HANDLE, p.w);
    for (const std::string& w : writes) ASSERT_TRUE(console::WriteStdout(w));
  }
  p.closeWrite();
  EXPECT_EQ(p.readAll(), "\xe4\xb8\xad\xe6\x96\x87\n\x80\xff ok\n");
}

TEST(ConsoleRedirected, InputBytesFromAPipeArriveUnchangedThenEnd) {
  pipePair p;
  ASSERT_NE(p.r, nullptr);
  const std::string sent = "1\r\n\xe4\xb8\xad\xff\n\x1a last";
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(p.w, sent.data(), static_cast<DWORD>(sent.size()), &n, nullptr));
  p.closeWrite();
  stdHandleSwap swap(STD_INPUT_HANDLE, p.r);
  EXPECT_EQ(readStdinToEnd(), sent);
  std::size_t again = 1;
  char c;
  EXPECT_TRUE(console::ReadStdin(&c, 1, again));
  EXPECT_EQ(again, 0u);
}

// A pipe end in non-blocking mode, as a caller may hand it over.
bool noWait(HANDLE h) {
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  return SetNamedPipeHandleState(h, &mode, nullptr, nullptr) != 0;
}

TEST(ConsoleRedirected, NonBlockingPipesAreWaitedFor) {
  {
    SCOPED_TRACE("input");
    pipePair p;
    ASSERT_NE(p.r, nullptr);
    ASSERT_TRUE(noWait(p.r));
    std::thread late([&p] {
      Sleep(200);
      DWORD n = 0;
      WriteFile(p.w, "2\n", 2, &n, nullptr);
      p.closeWrite();
    });
    std::string got;
    {
      stdHandleSwap swap(STD_INPUT_HANDLE, p.r);
      got = readStdinToEnd();
    }
    late.join();
    EXPECT_EQ(got, "2\n");
  }
  {
    SCOPED_TRACE("output");
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 4096));
    ASSERT_TRUE(noWait(w));
    const std::string sent(256 * 1024, 'x');
    std::string got;
    std::thread slow([&] {
      Sleep(200);
      char buf[4096];
      DWORD n = 0;
      while (ReadFile(r, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
    });
    bool ok = false;
    {
      stdHandleSwap swap(STD_OUTPUT_HANDLE, w);
      ok = console::WriteStdout(sent);
    }
    CloseHandle(w);
    slow.join();
    CloseHandle(r);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.size(), sent.size());
  }
}

TEST(ConsoleRedirected, InStreamGivesLinesOfTheRedirectedInput) {
  pipePair p;
  ASSERT_NE(p.r, nullptr);
  const std::string sent = "3\n\xe4\xb8\xad.cmd";
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(p.w, sent.data(), static_cast<DWORD>(sent.size()), &n, nullptr));
  p.closeWrite();
  stdHandleSwap swap(STD_INPUT_HANDLE, p.r);
  std::string line;
  ASSERT_TRUE(std::getline(console::In(), line));
  EXPECT_EQ(line, "3");
  std::getline(console::In(), line);
  EXPECT_EQ(line, "\xe4\xb8\xad.cmd");
  EXPECT_TRUE(console::In().eof());
  EXPECT_FALSE(console::In().bad());
}

// The tests below need a real console; scripts/wine-tests.sh runs the tests
// named OnConsole on a pseudo-terminal, where Wine provides one.
bool haveConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
         GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
}

std::wstring screenFrom(COORD at, DWORD count) {
  std::wstring cells(count, L'\0');
  DWORD got = 0;
  if (!ReadConsoleOutputCharacterW(GetStdHandle(STD_OUTPUT_HANDLE), cells.data(), count, at, &got)) return L"<failed>";
  cells.resize(got);
  return cells;
}

// A code page that holds none of the characters below, so that text handed
// over as bytes would show wrong; restored afterwards.
class outputCodePage {
 public:
  explicit outputCodePage(UINT cp) : saved_(GetConsoleOutputCP()) { ok_ = SetConsoleOutputCP(cp); }
  ~outputCodePage() { SetConsoleOutputCP(saved_); }
  outputCodePage(const outputCodePage&) = delete;
  outputCodePage& operator=(const outputCodePage&) = delete;
  bool ok() const { return ok_; }

 private:
  UINT saved_;
  bool ok_ = false;
};

TEST(OnConsole, TextSplitInsideCharactersShowsWhole) {
  if (!haveConsole()) GTEST_SKIP() << "no console";
  outputCodePage cp(437);
  ASSERT_TRUE(cp.ok());
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
  const COORD start = info.dwCursorPosition;

  // "é€Ωx" written one byte at a time: every character arrives in pieces.
  const std::string text = "\xc3\xa9\xe2\x82\xac\xce\xa9x";
  for (char c : text) ASSERT_TRUE(console::WriteStdout(std::string(1, c)));
  EXPECT_EQ(screenFrom(start, 4), L"\u00e9\u20ac\u03a9x");

  // Chinese text in one write.
  WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
  ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
  const COORD next = info.dwCursorPosition;
  ASSERT_TRUE(console::WriteStdout("\xe8\xaf\xb7\xe9\x80\x89\xe6\x8b\xa9"));  // 请选择
  const std::wstring shown = screenFrom(next, 6);
  for (wchar_t ch : {L'\u8bf7', L'\u9009', L'\u62e9'}) EXPECT_NE(shown.find(ch), std::wstring::npos);
  EXPECT_EQ(shown.find(L'\ufffd'), std::wstring::npos);
  WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
}

// Types text into the console's input as key presses, one UTF-16 unit each
// (as an input method delivers characters beyond the keyboard's).
void typeKeys(const std::wstring& keys) {
  std::vector<INPUT_RECORD> recs;
  for (wchar_t ch : keys) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = TRUE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.uChar.UnicodeChar = ch;
    if (ch == L'\r') r.Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
    recs.push_back(r);
  }
  DWORD n = 0;
  WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), recs.data(), static_cast<DWORD>(recs.size()), &n);
}

TEST(OnConsole, TypedAnswersArriveAsUtf8AndCtrlZEndsTheInput) {
  if (!haveConsole()) GTEST_SKIP() << "no console";
  struct Case {
    std::wstring keys;
    std::string want;  // what reads deliver up to the end of the line
  } cases[] = {
      {L"1\r", "1\r\n"},
      {L"\u4e2d\u6587 2\r", "\xe4\xb8\xad\xe6\x96\x87 2\r\n"},
      {L"\U0001F600!\r", "\xf0\x9f\x98\x80!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    typeKeys(c.keys);
    std::string got;
    char buf[5];
    while (got.empty() || got.back() != '\n') {
      std::size_t n = 0;
      ASSERT_TRUE(console::ReadStdin(buf, sizeof buf, n));
      ASSERT_GT(n, 0u);
      got.append(buf, n);
    }
    EXPECT_EQ(got, c.want);
  }

  typeKeys(L"\x1a\r");
  std::size_t n = 1;
  char buf[16];
  ASSERT_TRUE(console::ReadStdin(buf, sizeof buf, n));
  EXPECT_EQ(n, 0u);
  // The operator may go on typing after an end of input.
  typeKeys(L"3\r");
  ASSERT_TRUE(console::ReadStdin(buf, sizeof buf, n));
  EXPECT_EQ(std::string(buf, n), "3\r\n");
}

}  // namespace
