// `orvtool baud`: finds the line speed a receiver talks at by listening at
// each candidate speed and weighing the bytes that form valid frames against
// all bytes received. The scoring and the table are plain functions of the
// counts, tested without a port.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/portflags.h"
#include "internal/scan/framesplit.h"

namespace orvtool {

// The common speeds first.
inline const std::vector<std::int64_t> kDefaultRates = {115200, 230400, 460800, 921600, 38400,
                                                        57600,  19200,  9600,   4800};

// What one speed showed.
struct RateTally {
  std::int64_t rate = 0;
  bool opened = false;
  std::string failure;   // the open or read error; the counts are then partial
  bool lost = false;     // the device went away while listening
  bool refused = false;  // the port could not be opened for a reason no speed changes
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
  std::uint64_t badFrames = 0;
  std::uint64_t outside = 0;         // bytes in no valid frame
  std::uint64_t outsideBetween = 0;  // of those, between the first frame and the last
  bool tailUnfinished = true;        // what follows the last frame is the next one, cut short

  // Takes the counts of what the splitter was fed.
  void Take(const scan::FrameSplitter& s);
  // Bytes outside frames per byte received; 0 when nothing came.
  double OutsideShare() const;
  // Valid frames and nothing else between them: the listen may start and
  // end in the middle of a frame, so a cut frame at either end does not count.
  bool Clean() const { return failure.empty() && frames > 0 && outsideBetween == 0 && tailUnfinished; }
};

// Whether an open failure is one that no other speed can change: a port that
// is missing, held by another program or not ours to open.
bool SpeedCannotHelp(const errs::Error& openErr);

// The closing hint when no speed showed a valid frame: nothing opened, bytes
// that formed no frame, or silence.
std::string NoFrameHint(const std::vector<RateTally>& tallies);

// The index of the best speed: the largest share of bytes in valid frames,
// then the most frames; -1 when no speed showed a valid frame.
int BestRate(const std::vector<RateTally>& tallies);

// The table row of one speed.
std::string TallyRow(const RateTally& t);
std::string TallyHeader();

// "115200,230400" into speeds; errors name the bad entry.
std::pair<std::vector<std::int64_t>, errs::Error> ParseRates(const std::string& list);

struct BaudConfig {
  PortFlags port;
  std::vector<std::int64_t> rates = kDefaultRates;
  std::chrono::nanoseconds listen = std::chrono::milliseconds(1500);
};

// -1 to go on, else the exit status.
int ParseBaudArgs(const std::vector<std::string>& args, const Env& env, BaudConfig* cfg);
int RunBaud(const BaudConfig& cfg, const Env& env);

}  // namespace orvtool
