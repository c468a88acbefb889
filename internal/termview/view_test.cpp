// The view's painter keeps each screen within the window, and its writer
// holds up no caller when the output stalls.
#include "internal/termview/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace termview {
namespace {

using namespace std::chrono_literals;

TEST(ScreenPainter, RedrawsOverThePreviousScreenAndClearsWhatIsLeft) {
  ScreenPainter p;
  EXPECT_EQ(p.Paint({"a", "b", "c"}), "a\x1b[K\nb\x1b[K\nc\x1b[K\n\x1b[J");
  EXPECT_EQ(p.Paint({"d"}), "\x1b[3A\rd\x1b[K\n\x1b[J");
}

// A line that wrapped, or a screen taller than the window, would put the
// cursor somewhere the next redraw does not expect: each old screen would
// stay behind.
TEST(ScreenPainter, KeepsEachScreenWithinTheWindow) {
  ScreenPainter p;
  std::string degrees;
  for (int i = 0; i < 40; ++i) degrees += "\xc2\xb0";
  const std::string cutDegrees = degrees.substr(0, 35 * 2);
  const TerminalSize window{36, 5};
  EXPECT_EQ(p.Paint({std::string(40, 'a'), degrees}, window),
            std::string(35, 'a') + "\x1b[K\n" + cutDegrees + "\x1b[K\n\x1b[J");
  EXPECT_EQ(p.Paint({"1", "2", "3", "4", "5", "6"}, window),
            "\x1b[2A\r1\x1b[K\n2\x1b[K\n3\x1b[K\n(3 more lines: enlarge the window)\x1b[K\n\x1b[J");
  // The last screen stays whole: nothing redraws over it.
  EXPECT_EQ(p.Paint({std::string(40, 'a')}), "\x1b[4A\r" + std::string(40, 'a') + "\x1b[K\n\x1b[J");
}

// Narrowed from 100 to 50 columns, the terminal re-wraps the old screen into
// rows the painter never counted: moving up by the old count left a stale
// copy above the live one.
TEST(ScreenPainter, RedrawsFromAClearedScreenAfterTheWindowChangedSize) {
  ScreenPainter p;
  const std::vector<std::string> screen = {"first", "second"};
  const std::string body = "first\x1b[K\nsecond\x1b[K\n\x1b[J";
  EXPECT_EQ(p.Paint(screen, {100, 24}), body);
  EXPECT_EQ(p.Paint(screen, {100, 24}), "\x1b[2A\r" + body);
  EXPECT_EQ(p.Paint(screen, {50, 24}), "\x1b[H\x1b[2J" + body);
  EXPECT_EQ(p.Paint(screen, {50, 24}), "\x1b[2A\r" + body);
  EXPECT_EQ(p.Paint(screen, {50, 30}), "\x1b[H\x1b[2J" + body);
  // The last screen, painted without a size, is no change of size.
  EXPECT_EQ(p.Paint(screen), "\x1b[2A\r" + body);
}

// With two rows every screen scrolled into the scrollback: a window below the
// minimum gets one line, and no line break that would scroll it.
TEST(ScreenPainter, BelowTheMinimumSizeShowsOneLineThatNeverScrolls) {
  const std::vector<std::string> screen(12, "a line of the monitor's screen");
  const TerminalSize small[] = {
      {80, 2}, {80, 1}, {80, ScreenPainter::kMinRows - 1}, {ScreenPainter::kMinCols - 1, 24}, {12, 24}};
  for (const TerminalSize w : small) {
    SCOPED_TRACE(testing::Message() << w.cols << "x" << w.rows);
    ScreenPainter p;
    const std::string first = p.Paint(screen, w);
    const std::string again = p.Paint(screen, w);
    for (const std::string& s : {first, again}) {
      EXPECT_EQ(s.find('\n'), std::string::npos) << s;
      EXPECT_NE(s.find(ScreenPainter::TooSmallNote(w.cols)), std::string::npos) << s;
    }
    EXPECT_EQ(again.rfind("\r", 0), 0u) << "back to the start of the same line: " << again;
    // Enlarged again: the whole screen, from a cleared one.
    EXPECT_EQ(p.Paint(screen, {80, 24}).rfind("\x1b[H\x1b[2J" + screen[0], 0), 0u);
  }
  ScreenPainter fits;
  EXPECT_NE(fits.Paint(screen, {ScreenPainter::kMinCols, ScreenPainter::kMinRows}).find("(10 more lines"),
            std::string::npos);
}

// An output that takes nothing until opened, as a terminal after Ctrl+S or a
// pipe nobody reads.
class gatedBuf : public std::streambuf {
 public:
  void Open() {
    std::lock_guard<std::mutex> lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, 10s, [this] { return entered_; });
  }
  std::string Text() {
    std::lock_guard<std::mutex> lk(mu_);
    return text_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::unique_lock<std::mutex> lk(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lk, [this] { return open_; });
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false, entered_ = false;
  std::string text_;
};

TEST(ViewWriter, AStalledOutputHoldsUpNoCallerAndLosesOnlyRefreshes) {
  gatedBuf buf;
  std::ostream out(&buf);
  {
    ViewWriter w(out, Display::kScreen, [] { return TerminalSize{80, 24}; });
    w.Refresh({"one"});
    ASSERT_TRUE(buf.WaitEntered());
    // These return while the first screen is stuck in the output.
    w.Refresh({"two"});
    w.Refresh({"three"});
    buf.Open();
    w.Finish({"final"}, "after\n");
  }
  const std::string text = buf.Text();
  EXPECT_EQ(text.rfind("one\x1b[K\n\x1b[J", 0), 0u) << text;
  EXPECT_EQ(text.find("two"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\x1b[1A\rfinal\x1b[K\n\x1b[Jafter\n")) << text;
}

// "l" + std::to_string(i) trips a false -Wrestrict in MinGW's GCC 12.
std::string numbered(std::size_t i) {
  std::string s = "l";
  s += std::to_string(i);
  return s;
}

TEST(ViewWriter, LinesWaitUpToABoundAndTheDropIsSaid) {
  // The default bound, and a batch's larger one.
  for (const std::size_t bound : {ViewWriter::kMaxWaitingLines, std::size_t{1024}}) {
    SCOPED_TRACE(bound);
    gatedBuf buf;
    std::ostream out(&buf);
    const std::size_t extra = 5;
    {
      ViewWriter w(
          out, Display::kLines, [] { return TerminalSize{}; }, bound);
      w.Line("l0");
      ASSERT_TRUE(buf.WaitEntered());
      for (std::size_t i = 1; i <= bound + extra; ++i) w.Line(numbered(i));
      buf.Open();
      w.Finish({"summary"}, "");
    }
    std::string want = "l0\n(5 lines not shown: the output did not take them in time)\n";
    for (std::size_t i = extra + 1; i <= bound + extra; ++i) want += numbered(i) + "\n";
    want += "summary\n";
    EXPECT_EQ(buf.Text(), want);
  }
}

// The note fits the window it is in and, however narrow, tells the size needed.
TEST(ScreenPainter, TheTooSmallNoteFitsAndSaysTheSizeNeeded) {
  const struct {
    int cols;
    std::string note;
  } cases[] = {
      {80, "window too small: 30 columns and 4 rows at least"},
      {29, "window too small: need 30x4"},
      {21, "too small: need 30x4"},
      {20, "need 30x4"},
      {6, "30x4"},
      {5, "30x4"},
      {4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cols);
    EXPECT_EQ(ScreenPainter::TooSmallNote(c.cols), c.note);
    ScreenPainter p;
    const std::string s = p.Paint({"a line"}, {c.cols, 3});
    EXPECT_EQ(s, c.note + "\x1b[K\x1b[J");
  }
  for (int cols = 1; cols <= 80; ++cols) {
    EXPECT_LT(static_cast<int>(ScreenPainter::TooSmallNote(cols).size()), std::max(cols, 1)) << cols;
  }
}

TEST(FoldToWidth, BreaksAtASpaceAndIndentsTheRestUnderTheTable) {
  const std::vector<std::string> in = {"short", "NMEA     GGA: 12  GSV: 480  RMC: 12",
                                       "C/N0    abcdefghijklmnopqrstuvwxyz"};
  const std::vector<std::string> want = {"short",           "NMEA     GGA: 12",       "        GSV: 480",
                                         "        RMC: 12", "C/N0    abcdefghijklmn", "        opqrstuvwxyz"};
  EXPECT_EQ(FoldToWidth(in, 23), want);
  for (const std::string& l : FoldToWidth(in, 23)) EXPECT_LE(l.size(), 22u) << l;
}

}  // namespace
}  // namespace termview
