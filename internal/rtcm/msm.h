// The body of the multiple signal messages (MSM4 to MSM7) and of the legacy
// observation messages (1001-1004 GPS, 1009-1012 GLONASS): which satellites
// and signals an epoch holds and the C/N0 of each cell, and the observation
// time of both on one time scale, so that the constellations of one epoch
// line up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "internal/rtcm/messages.h"

namespace rtcm {

// The widths of an MSM's satellite and signal masks: satellites 1-64 and
// signal IDs 1-32 of a constellation, the bounds of every table kept per
// satellite signal.
inline constexpr int kMaxSatellites = 64;
inline constexpr int kMaxSignals = 32;

// GPS time runs ahead of UTC by today's leap seconds.
inline constexpr std::int64_t kGpsMinusUtcMs = 18'000;

// One cell: a signal of a satellite that the cell mask says was observed.
struct MSMCell {
  int satellite = 0;      // number in its constellation (1-based: G01 is 1)
  int signal = 0;         // signal ID, the 1-based bit of the signal mask
  std::string_view code;  // observation code without its type letter ("1C"); empty if unassigned
  // dB-Hz; none in MSM1-3, and none for a cell whose C/N0 field says "not
  // measured" (0).
  std::optional<double> cn0;
};

struct MSM {
  MSMHeader header;
  std::vector<int> satellites;  // numbers in the satellite mask, ascending
  std::vector<int> signals;     // IDs in the signal mask, ascending
  std::vector<MSMCell> cells;   // in the order sent: by satellite, then signal
};

// The whole message, or none when the payload is not an MSM, or is shorter
// than its masks say it must be (more cells than the payload holds): such a
// frame is damage, never read past.
std::optional<MSM> DecodeMSM(std::span<const std::uint8_t> payload);
// The same into `into`, whose vectors keep their capacity from one message to
// the next; false (and `into` unchanged) where the other gives none.
bool DecodeMSM(std::span<const std::uint8_t> payload, MSM& into);

// A legacy observation message in the shape of an MSM, so that whatever
// counts satellites and C/N0 counts both alike: header.msm is 0, its epoch
// field the message's time field, multipleMessage its synchronous flag; one
// cell per satellite for L1 and one for L2 (1003/1004, 1011/1012) where L2 was
// observed, numbered as the MSM signal of the same code. C/N0 in 1002, 1004,
// 1010 and 1012 only. GPS satellites 1-32 and GLONASS slots 1-24 are kept,
// others (SBAS in 1001-1004, unknown slots) left out. False (and `into`
// unchanged) when the payload is no such message or is shorter than its
// satellite count says.
bool DecodeLegacyObservations(std::span<const std::uint8_t> payload, MSM& into);
std::optional<MSM> DecodeLegacyObservations(std::span<const std::uint8_t> payload);

// The observation code ("1C", "2W", "5Q", "7I") of signal ID 1..32 of a
// constellation; empty when the ID is reserved.
std::string_view SignalCode(Constellation c, int signalId);

// The observation time of an MSM or a legacy observation message as
// milliseconds of the GPS week (GPS time), or none when the message carries
// none. GLONASS (Moscow time of day, with its day of week when it is known)
// and BeiDou time are brought onto GPS time with today's 18 leap seconds.
// A GLONASS time whose day is not known (legacy 1009-1012, or an MSM day of
// 7) gives the GPS time of day instead.
std::optional<std::int64_t> ObservationTimeOfWeek(int messageNumber, std::span<const std::uint8_t> payload);

// The same, saying which of the two it is.
struct ObservationTime {
  std::int64_t ms = 0;  // of the GPS week, or of the GPS day when !dayKnown
  bool dayKnown = true;
  // The multiple message bit (MSM) or synchronous flag (legacy): more
  // observation messages of the same time follow.
  bool more = false;
};
std::optional<ObservationTime> DecodeObservationTime(int messageNumber, std::span<const std::uint8_t> payload);

}  // namespace rtcm
