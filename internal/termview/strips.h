// The monitor's arrival strips: per RTCM type, which of the last 60 seconds
// brought a frame, one cell per second, so that a gap shows at a glance.
// Each type holds one 64-bit mask of its recent seconds; marking a frame and
// drawing a strip allocate nothing beyond a type's first frame.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace termview {

// How a strip is drawn: block characters where the console shows them,
// plain ASCII elsewhere (a pipe, a log, a console on a legacy code page).
enum class Glyphs { kPlain, kBlocks };

// Where the strips go: the window's width (0: unknown, full strips; -1:
// none, as in a pipe) and the characters to draw them with.
struct StripView {
  int cols = 0;
  Glyphs glyphs = Glyphs::kPlain;
  // The message names after the strips must fit in cols as well: for the
  // final summary, which is not cut to the window as a live screen is.
  bool fitNames = false;
};

class ArrivalStrips {
 public:
  static constexpr int kSeconds = 60;
  // The strips a terminal has room for; further types go without one.
  static constexpr std::size_t kMaxTypes = 64;

  // A frame of `type` arrived during `second` (seconds since the start; a
  // second earlier than the type's latest mark is ignored).
  void Mark(int type, std::int64_t second);

  // The `width` seconds (at most kSeconds) that end with `now`, oldest
  // first: one character per second, arrived or not; seconds before the
  // start (negative) show as blank.
  std::string Strip(int type, std::int64_t now, int width, Glyphs glyphs) const;

 private:
  struct row {
    std::int64_t second = 0;  // bit k of mask is second - k
    std::uint64_t mask = 0;
  };
  std::map<int, row> rows_;
};

}  // namespace termview
