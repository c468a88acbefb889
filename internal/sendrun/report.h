// The record `orvtool send -report FILE` leaves of a run: per device its
// port, USB identity, times, verdict and what became of each command, as one
// JSON document or one CSV row per device, written so that a reader never
// finds half a report.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/expect/expect.h"
#include "internal/sendrun/trace.h"

namespace sendrun {

struct ReportCommand {
  int line = 0;
  int group = -1, sub = -1;  // -1 when the command is shorter than its id
  Answer answer = Answer::kNotSent;
  std::optional<WallTime> at;  // unset when not sent
  long long ms = 0;            // from its last write to the answer
};

struct DeviceRecord {
  std::string port;
  std::string serial;  // USB serial number, empty when unknown
  std::string usb;     // "0403:6001", empty when unknown
  WallTime started{}, ended{};
  bool ok = false;
  std::string error;  // why the device was not worked on, or its run ended early
  std::vector<ReportCommand> commands;
  // Apart from ok, which also asks that every rule held: every command
  // acknowledged, so the receiver holds the configuration.
  bool configured = false;
  bool judged = false;  // the rules were judged (the watch began)
  std::vector<expect::Verdict> verdicts{};
  std::string name = {};  // the operator's name for it (-devices), empty when none
};

struct SendReport {
  std::string file;
  std::string sha256;
  WallTime started{}, ended{};
  std::vector<DeviceRecord> devices;
  std::vector<std::string> rules{};  // -expect, as written; empty without
};

// "held", "failed" or "not judged": the device's rules together.
std::string_view ExpectationsOf(const DeviceRecord& d);

// The commands of a run whose steady clock read `steadyStart` when the wall
// clock read `wallStart`.
std::vector<ReportCommand> ReportCommands(const std::vector<CommandOutcome>& outs, SendClock::time_point steadyStart,
                                          WallTime wallStart);

// "2026-12-16T01:48:33.123Z".
std::string IsoUtc(WallTime t);

// The first command that was not acknowledged and sent, or null.
const ReportCommand* FirstFailure(const DeviceRecord& d);

enum class ReportFormat { kJson, kCsv };

// By the file's extension (either case); null for any other.
std::optional<ReportFormat> ReportFormatOf(std::string_view path);

std::string ReportJson(const SendReport& r);
// A header and one row per device; a text cell an spreadsheet would take for
// a formula gets a leading apostrophe.
std::string ReportCsv(const SendReport& r);

// Whether the report could be written, checked before anything is sent.
errs::Error CheckReportPath(const std::string& path);

// Writes the report in the format its name asks for, atomically.
errs::Error WriteReport(const std::string& path, const SendReport& r);

}  // namespace sendrun
