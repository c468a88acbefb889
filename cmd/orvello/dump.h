// The dump mode: prints every chunk the receiver sends as hex, sends nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "cmd/orvello/run.h"

namespace orvello {

// "f1 d9 05": two lower-case hex digits a byte, one blank between bytes.
std::string formatHex(std::span<const std::uint8_t> bytes);

// Runs until a stop request; returns the outcome instead of ending the process.
runOutcome runSerialDumpWith(const config& cfg, const runEnv& env);

// Runs until a stop request and returns; a failure ends the process fatally.
void runSerialDump(const config& cfg);

}  // namespace orvello
