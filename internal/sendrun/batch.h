// `orvtool send` to several receivers at once: the ports an operator's -d
// values select, each configured with the same command file by its own run
// of the single-device send, and a view with one row per device on a
// terminal, or one prefixed line per event in a pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/sendrun/device.h"
#include "internal/sendrun/report.h"
#include "internal/sendrun/trace.h"
#include "internal/serialports/serialports.h"
#include "internal/termview/display.h"

namespace sendrun {

// Lists the system's serial ports (serialports::List, or a test's list).
using PortLister = std::function<std::pair<std::vector<serialports::Port>, errs::Error>()>;

// The ports the -d values select, in the order given, each once: a port
// reached again, under its own name or another (a symlink, a by-id name, a
// selector), is left out and told of in `dropped`, one line each. The port
// list is read only when a value is a selector; a plain path gives a record
// holding only its name.
std::pair<std::vector<serialports::Port>, errs::Error> SelectPorts(const std::vector<std::string>& values,
                                                                   const PortLister& list,
                                                                   std::vector<std::string>* dropped = nullptr);

// One row of the live view.
struct BatchRow {
  std::string port;
  std::string serial;
  int line = 0;  // file line of the command being sent; 0 before the first
  std::string last;
  std::string verdict;  // empty while the device is worked on
};

// "/dev/ttyUSB0  FT1234  line 4 of 9  line 4 ... ACK  3 ms", its port and
// serial padded to the widths given; the painter fits it to the window.
std::string FormatRow(const BatchRow& r, int lastLine, std::size_t portWidth, std::size_t serialWidth);

// "ok", "line 4 NAK", "failed to open serial port: ...", or for a receiver
// configured whose rules failed, each failed rule with what was measured:
// "1077 failed: no frame".
std::string DeviceVerdict(const DeviceRecord& d);

// A batch: what every device shares, and what the view's title says.
struct BatchJob {
  DeviceJob device;
  std::string file;   // the command file, as given
  std::int64_t baud;  // as given with -b
  std::int64_t jobs;  // devices worked on at once; 0: all
};

// Where a batch is shown: the operator's output, how (a screen redrawn in
// place or lines) and the window a screen is fitted to, asked before each
// redraw.
struct BatchView {
  std::ostream& out;
  termview::Display display;
  std::function<termview::TerminalSize()> windowSize;
};

// Runs the plan on every port, at most job.jobs at once, and fills `devices`
// in the order of `ports`. True when every device was configured, its rules
// held, and no stop came.
bool RunBatch(const BatchJob& job, const std::vector<serialports::Port>& ports, const SendPlan& plan,
              const BatchView& shown, std::vector<DeviceRecord>& devices);

}  // namespace sendrun
