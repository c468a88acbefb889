// Slow references for the ALS packet finders, written from the layout: every
// valid packet at every start, and what the classic one-candidate rules find.
// The fuzz targets and the parser tests judge the product's finders by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace testsupport {

struct ALSFound {
  std::size_t start = 0, end = 0;  // F1 .. one past checksum B
  std::uint8_t group = 0, sub = 0;
  bool operator==(const ALSFound&) const = default;
};

// Every checksum-valid packet, whatever it overlaps, by start.
std::vector<ALSFound> AllALSPackets(std::span<const std::uint8_t> data);

// What one candidate at a time finds: hunt F1 D9, take the length on trust,
// skip what a failed packet held (a failed checksum A byte may be the next F1).
std::vector<ALSFound> ClassicALSPackets(std::span<const std::uint8_t> data);

// Judges `told` (in the order told) against the references; empty when it
// holds, else the first fault. The promise: each told packet is real, at most
// one ends on a byte, the classic findings are all told in order, and every
// real packet is told unless it overlaps a told one or holds at least `slots`
// F1 D9 pairs after its own.
std::string JudgeALSFindings(std::span<const std::uint8_t> data, const std::vector<ALSFound>& told, std::size_t slots);

}  // namespace testsupport
