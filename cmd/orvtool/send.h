// `orvtool send`: writes a command file to the receiver one command at a time
// and shows, per file line, whether the receiver acknowledged, refused or
// ignored it; with several devices, a batch. The engine is internal/sendrun
// (the plan and trace, the run on one device, the batch, the report); this
// is the command: its options and what joins them to the engine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/portflags.h"
#include "internal/expect/expect.h"
#include "internal/sendrun/trace.h"

namespace orvtool {

struct SendConfig {
  PortFlags port;                    // port.device: the first -d
  std::vector<std::string> devices;  // every -d as given; empty means port.device alone
  sendrun::SendSettings settings;
  std::string file;
  std::int64_t jobs = 0;                   // devices worked on at once; 0: all
  std::string report;                      // -report FILE (.json or .csv)
  std::vector<expect::ExpectRule> expect;  // judged over the watch period
  // Names of devices from -devices, by the device as the file gives it.
  std::map<std::string, std::string> names;
};

// Reads the command line into cfg. Returns -1 when the command should go on,
// else the status to exit with (help printed, or a usage error).
int ParseSendArgs(const std::vector<std::string>& args, const Env& env, SendConfig* cfg);

// The whole command on a port; returns the exit status.
int RunSend(const SendConfig& cfg, const Env& env);

}  // namespace orvtool
