// Human duration notation: 0s, 1.5µs, 100ms, 1.5s, 1m0s, 1h0m0s.
#pragma once

#include <chrono>
#include <string>

namespace text {

// Formats d like "72h3m0.5s": hours, minutes and seconds with the fraction
// that is needed; below one second it uses the largest of ms, µs (U+00B5) or
// ns that keeps the value at least one; zero is "0s"; negatives start with "-".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace text
