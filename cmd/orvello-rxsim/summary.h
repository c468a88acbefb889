// The closing summary, as lines for people and as one JSON document for
// tests and scripts that compare it with what a program on the other end
// counted. Both read the same Stats, so what one shows the other shows.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cmd/orvello-rxsim/options.h"
#include "cmd/orvello-rxsim/receiver.h"

namespace rxsim {

// The summary lines; lists that would be empty are left out.
void WriteSummary(std::ostream& out, const SimConfig& o, const Stats& s);

// The document, indented, with a final line break.
std::string SummaryJSON(const SimConfig& o, const Stats& s);

// One receiver of a -count run, as its record in the JSON summary.
struct ReceiverSummary {
  int receiver = 0;  // 1-based
  std::string device;
  const SimConfig* config = nullptr;
  const Stats* stats = nullptr;
};

// The records of a -count run: a JSON array, each record the document above
// with the receiver's number and device.
std::string SummariesJSON(const std::vector<ReceiverSummary>& receivers);

}  // namespace rxsim
