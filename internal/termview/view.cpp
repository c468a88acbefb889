/*
 * Turns lists of lines into terminal output and writes them from a separate thread. Paint returns
 * the sequences that cover the previous screen, relying on the line count and window size kept
 * from earlier calls, so its results must reach the terminal in order. Callers of ViewWriter only
 * store data under the mutex and wake run, which takes what is waiting, unlocks, then paints and
 * writes. Finish hands over the closing text and blocks until run reports it written; the
 * destructor joins the thread.
 */
#include "internal/termview/view.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "internal/text/format.h"

namespace termview {

namespace {

// The first `cols` characters of a UTF-8 line.
std::string cut(const std::string& l, std::size_t cols) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if ((static_cast<unsigned char>(l[i]) & 0xC0) == 0x80) continue;
    // Stops at the lead byte of the first character that does not fit, so a multi-byte character
    // is not split.
    if (chars++ == cols) return l.substr(0, i);
  }
  return l;
}

// The characters of a UTF-8 line (the strips' blocks are one column each).
std::size_t columns(std::string_view l) {
  std::size_t n = 0;
  for (const char c : l) n += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
  return n;
}

}  // namespace

std::vector<std::string> FoldToWidth(const std::vector<std::string>& lines, int cols) {
  constexpr std::string_view kIndent = "        ";
  const std::size_t room = static_cast<std::size_t>(std::max(cols - 1, 0));
  // Continuations begin with the indent; with no room beyond it the loop below would never shorten
  // the rest, so the lines return unfolded.
  if (room <= kIndent.size()) return lines;
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::string rest = line;
    while (columns(rest) > room) {
      const std::string head = cut(rest, room);
      // The last space that fits past the label column; else at the width.
      std::size_t at = head.find_last_of(' ');
      while (at != std::string::npos && at > kIndent.size() && head[at - 1] == ' ') --at;
      // A space within the first eight columns may be the indent itself, and breaking there would
      // repeat forever. With cols 23, the line "C/N0    abcdefghijklmnopqrstuvwxyz" has its last
      // space at index 7 and breaks at 22.
      if (at == std::string::npos || at <= kIndent.size()) at = head.size();
      out.push_back(rest.substr(0, at));
      std::size_t next = at;
      while (next < rest.size() && rest[next] == ' ') ++next;
      rest = std::string(kIndent) + rest.substr(next);
    }
    out.push_back(rest);
  }
  return out;
}

std::string ScreenPainter::TooSmallNote(int cols) {
  // The longest that fits, so that even a narrow window tells the size it needs.
  const std::string size = text::Sprintf("%dx%d", kMinCols, kMinRows);
  const std::string notes[] = {text::Sprintf("window too small: %d columns and %d rows at least", kMinCols, kMinRows),
                               "window too small: need " + size, "too small: need " + size, "need " + size, size};
  const std::size_t room = static_cast<std::size_t>(std::max(cols - 1, 0));
  for (const std::string& n : notes) {
    if (n.size() <= room) return n;
  }
  return "";
}

std::string ScreenPainter::Paint(const std::vector<std::string>& lines, TerminalSize window) {
  const bool known = window.cols > 0 && window.rows > 0;
  std::string s;
  if (known && window_.cols > 0 && (window.cols != window_.cols || window.rows != window_.rows)) {
    s += "\x1b[H\x1b[2J";
  } else if (onLine_) {
    s += "\r";
  } else if (shown_ > 0) {
    // Back to the first line of the previous screen; lines it had beyond the
    // new one are cleared below.
    s += text::Sprintf("\x1b[%zuA\r", shown_);
  }
  if (known) window_ = window;
  if (known && (window.cols < kMinCols || window.rows < kMinRows)) {
    s += TooSmallNote(window.cols) + "\x1b[K\x1b[J";
    // The note has no newline, so there are no rows to move up over: the next paint needs only a
    // carriage return, or a clear if the size changed.
    shown_ = 0;
    onLine_ = true;
    return s;
  }
  std::vector<std::string> shown = lines;
  // In 5 rows 4 lines fit, since each ends in a newline; 6 lines become 3 and a note counting the
  // other 3.
  if (known && shown.size() > static_cast<std::size_t>(window.rows - 1)) {
    const std::size_t keep = static_cast<std::size_t>(window.rows - 2);
    const std::size_t more = shown.size() - keep;
    shown.resize(keep);
    shown.push_back(text::Sprintf("(%zu more lines: enlarge the window)", more));
  }
  if (known) {
    for (std::string& l : shown) l = cut(l, static_cast<std::size_t>(window.cols - 1));
  }
  for (const std::string& l : shown) s += l + "\x1b[K\n";
  s += "\x1b[J";
  shown_ = shown.size();
  onLine_ = false;
  return s;
}

// A bound of 0 would make Line pop from an empty queue. The thread is the last member declared, so
// run starts with the others built.
ViewWriter::ViewWriter(std::ostream& out, Display display, std::function<TerminalSize()> size, std::size_t maxWaiting)
    : out_(out),
      display_(display),
      size_(std::move(size)),
      maxWaiting_(std::max<std::size_t>(maxWaiting, 1)),
      thread_([this] { run(); }) {}

ViewWriter::~ViewWriter() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    finishing_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ViewWriter::Refresh(std::vector<std::string> screen) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    screen_ = std::move(screen);
  }
  cv_.notify_all();
}

void ViewWriter::Line(std::string line) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (lines_.size() == maxWaiting_) {
      lines_.pop_front();
      ++dropped_;
    }
    lines_.push_back(std::move(line));
  }
  cv_.notify_all();
}

void ViewWriter::Finish(std::vector<std::string> screen, std::string after) {
  std::unique_lock<std::mutex> lk(mu_);
  // A repeated call returns at once and its arguments are discarded.
  if (finishing_) return;
  finalScreen_ = std::move(screen);
  after_ = std::move(after);
  finishing_ = true;
  cv_.notify_all();
  cv_.wait(lk, [this] { return finished_; });
}

void ViewWriter::run() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    cv_.wait(lk, [this] { return finishing_ || screen_ || !lines_.empty(); });
    std::string text;
    if (dropped_ > 0) {
      text += text::Sprintf("(%zu lines not shown: the output did not take them in time)\n", dropped_);
      dropped_ = 0;
    }
    for (const std::string& l : lines_) text += l + "\n";
    lines_.clear();
    std::optional<std::vector<std::string>> screen = std::move(screen_);
    // Moving from an optional leaves it engaged, and the wait above would then no longer block.
    screen_.reset();
    const bool last = finishing_;
    // Output happens unlocked so that a stalled stream cannot block Refresh or Line; painter_ is
    // used by this thread alone.
    lk.unlock();
    if (last) {
      if (display_ == Display::kScreen) {
        text += painter_.Paint(finalScreen_);
      } else {
        for (const std::string& l : finalScreen_) text += l + "\n";
      }
      text += after_;
    } else if (screen) {
      text += painter_.Paint(*screen, size_());
    }
    if (!text.empty()) out_ << text << std::flush;
    lk.lock();
    if (last) {
      finished_ = true;
      cv_.notify_all();
      return;
    }
  }
}

}  // namespace termview
