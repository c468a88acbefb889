// A view that changes, written to the operator's output: redrawn in place on
// a terminal, one line at a time elsewhere, on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "internal/termview/display.h"

namespace termview {

// Redraws a screen of lines in place with VT sequences. Within a known
// window each line is cut short of the last column and the screen short of
// the last row: a wrapped line or a scrolled screen would leave the cursor
// below where the next redraw expects it, and old screens would pile up.
// After the window changed size the terminal has re-wrapped the old screen
// into rows nobody counted, so the redraw starts from a cleared screen. A
// window below the minimum gets one line saying so, without a line break,
// which would scroll a window of one or two rows. The last screen is painted
// with an unknown size, so nothing is cut.
class ScreenPainter {
 public:
  static constexpr int kMinCols = 30;
  static constexpr int kMinRows = 4;

  std::string Paint(const std::vector<std::string>& lines, TerminalSize window = {});

  // What a window below the minimum shows: the longest note that fits in
  // `cols` columns short of the last, down to the size needed alone.
  static std::string TooSmallNote(int cols);

 private:
  std::size_t shown_ = 0;  // lines above the cursor that the next paint covers
  bool onLine_ = false;    // the cursor stands at the end of the "too small" line
  TerminalSize window_{};  // the last known size
};

// Lines broken to stay short of the last of `cols` columns, for the final
// summary, which stays in the terminal whole: at the last space that fits
// (else at the width), each continuation indented under the table.
std::vector<std::string> FoldToWidth(const std::vector<std::string>& lines, int cols);

// Writes the monitor's view on a thread of its own, so that an output that
// stalls (Ctrl+S on a terminal, a pipe nobody reads) holds up only the view:
// the port is read and recorded meanwhile, and a stop is taken at once. A
// screen not yet written is replaced by a newer one; lines wait up to a
// bound, past which the oldest are dropped and the drop is said.
class ViewWriter {
 public:
  static constexpr std::size_t kMaxWaitingLines = 120;

  // At most maxWaiting lines wait for a slow output; older ones are dropped
  // and the drop is said. A batch holds one or two lines per device at once.
  ViewWriter(std::ostream& out, Display display, std::function<TerminalSize()> size,
             std::size_t maxWaiting = kMaxWaitingLines);
  ~ViewWriter();
  ViewWriter(const ViewWriter&) = delete;
  ViewWriter& operator=(const ViewWriter&) = delete;

  // A refresh: the whole screen, or the one line a pipe gets.
  void Refresh(std::vector<std::string> screen);
  void Line(std::string line);
  // The final view and the text after it, written after the lines still
  // waiting (a screen still waiting is dropped); returns once written.
  void Finish(std::vector<std::string> screen, std::string after);

 private:
  void run();

  std::ostream& out_;
  const Display display_;
  const std::function<TerminalSize()> size_;
  const std::size_t maxWaiting_;
  ScreenPainter painter_;  // the writer thread's

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::vector<std::string>> screen_;
  std::deque<std::string> lines_;
  std::size_t dropped_ = 0;
  bool finishing_ = false, finished_ = false;
  std::vector<std::string> finalScreen_;
  std::string after_;
  std::thread thread_;
};

}  // namespace termview
