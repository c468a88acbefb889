// The closing summary as one JSON document, for tests and scripts that
// compare it with what a program on the other end counted.
#pragma once

#include <string>

#include "cmd/orvello-rxsim/options.h"
#include "cmd/orvello-rxsim/receiver.h"

namespace rxsim {

// The document, indented, with a final line break.
std::string SummaryJson(const SimConfig& o, const Stats& s);

}  // namespace rxsim
