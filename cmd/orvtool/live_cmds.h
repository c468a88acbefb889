// The commands that work on a live port, for orvtool's command table.
#pragma once

#include <string>
#include <vector>

namespace orvtool {

// Writes a command file and shows the answer to each command.
int cmdSend(const std::vector<std::string>& args);
// Shows what the receiver sends, live.
int cmdMonitor(const std::vector<std::string>& args);
// Finds the line speed the receiver talks at.
int cmdBaud(const std::vector<std::string>& args);

}  // namespace orvtool
