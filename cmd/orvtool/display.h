// How the live commands show a view that changes: redrawn in place on a
// terminal, or one line at a time in a pipe, a file or a console without
// cursor control.
#pragma once

namespace orvtool {

enum class Display { Screen, Lines };

// Prepares standard output for the display and says which one it takes: a
// terminal that takes VT sequences gets the screen (on Windows this switches
// virtual-terminal processing on); anything else gets lines.
Display PrepareDisplay();

}  // namespace orvtool
