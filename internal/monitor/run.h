// A run of `orvtool monitor` once its port and recording are open: reads
// until the end of -for, a stop or a failure, keeps the view up to date,
// waits for a device that went away and opens it again (where monitor
// reconnects), and ends with the summary, the verdicts and the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/expect/expect.h"
#include "internal/fsys/file.h"
#include "internal/monitor/stats.h"
#include "internal/orbit/geodesy.h"
#include "internal/scan/latency.h"
#include "internal/session/session.h"
#include "internal/termview/display.h"
#include "internal/termview/strips.h"
#include "internal/termview/view.h"

namespace monitor {

struct MonitorConfig {
  session::PortFlags port;
  std::chrono::nanoseconds duration{0};  // 0: until stopped
  bool json = false;
  std::string raw;
  bool noReconnect = false;                // a lost device ends the run, as for a script
  std::vector<expect::ExpectRule> expect;  // judged over the whole run
  std::string html;                        // the report page written at the end
  std::optional<orbit::Vec3> position;     // instead of the stream's 1005/1006
};

// Writes the page to a path as a report is written; errors name the path.
using PageWriter = std::function<errs::Error(const std::string& path, std::string_view page)>;

class LiveRun {
 public:
  // raw: the recording, or null; windowSize: asked before each redraw of a
  // screen, null in a pipe; wallNow: the UTC time each chunk arrived.
  LiveRun(const MonitorConfig& cfg, session::Session& port, fsys::OutputFile* raw, termview::Display display,
          termview::ViewWriter& view, std::function<termview::TerminalSize()> windowSize, termview::Glyphs glyphs,
          std::function<scan::Latency::WallTime()> wallNow, PageWriter writePage);
  ~LiveRun();
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  // False when an -expect rule failed or the page could not be written.
  bool Held() const;
  // Returns the error that ended the run; none for the end of -for or a stop.
  errs::Error Read();
  // The final view, and what the operator must know beside it (on err with
  // -json, else with the view).
  void Finish(const errs::Error& runErr, std::ostream& err);

 private:
  class impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace monitor
