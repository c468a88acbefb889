/*
 * Turns the outcomes of a send run into a report and puts it on disk. ReportCommands moves the
 * steady-clock times of the commands onto the wall clock; the finished records then go through
 * ReportJson or ReportCsv, which build the whole text in memory, and WriteReport picks one by file
 * extension and hands the text over in one piece. Both formats add their rule fields only when the
 * run had rules.
 */
#include "internal/sendrun/report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "internal/fsys/replace.h"
#include "internal/text/format.h"

namespace sendrun {
namespace {

// A command's group or sub as the report gives it: two hex digits, empty
// for a command too short to have one.
std::string idByteText(int v) { return v < 0 ? "" : text::Sprintf("%02X", static_cast<unsigned>(v)); }

// Only s is folded, and only its ASCII letters, so tail must be given in lower case: "R.CSV"
// matches ".csv", but a tail of ".CSV" would match nothing.
bool endsWithNoCase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

// RFC 4180: a cell with a quote, comma or line break is quoted, its quotes
// doubled. A spreadsheet runs a cell starting with = + - @ as a formula, so
// such text is kept as text.
std::string csvCell(std::string v, bool text = true) {
  // The apostrophe goes on before the quoting test so that it ends up inside the quotes: =A,B
  // becomes '=A,B and then "'=A,B".
  if (text && !v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@')) v = "'" + v;
  if (v.find_first_of("\",\r\n") == std::string::npos) return v;
  std::string q = "\"";
  for (char c : v) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace

std::vector<ReportCommand> ReportCommands(const std::vector<CommandOutcome>& outs, SendClock::time_point steadyStart,
                                          WallTime wallStart) {
  std::vector<ReportCommand> cmds;
  for (const CommandOutcome& o : outs) {
    ReportCommand c{o.line, o.group, o.sub, o.answer, std::nullopt, 0};
    if (o.answer != Answer::kNotSent) {
      // A steady reading has no date, so the command's distance from the start of the run is added
      // to the wall time of that start: 12 ms into a run begun at 00:00:01.234 gives 00:00:01.246.
      // A wall clock set during the run does not disturb the order.
      c.at = wallStart + std::chrono::duration_cast<WallTime::duration>(o.at - steadyStart);
      c.ms = RoundedMillis(o.took);
    }
    cmds.push_back(std::move(c));
  }
  return cmds;
}

std::string_view ExpectationsOf(const DeviceRecord& d) {
  // Asked first, so that a device whose rules were not judged counts neither as held nor as
  // failed.
  if (!d.judged) return "not judged";
  return expect::AllHold(d.verdicts) ? "held" : "failed";
}

std::string IsoUtc(WallTime t) {
  using namespace std::chrono;
  // floor rounds towards the past where a cast would round towards zero, so the time of day is not
  // negative even before 1970: 1 ms before the epoch is day -1 at 23:59:59.999.
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd(day);
  const hh_mm_ss<milliseconds> tod(ms - day);
  return text::Sprintf("%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       static_cast<long long>(tod.hours().count()), static_cast<long long>(tod.minutes().count()),
                       static_cast<long long>(tod.seconds().count()), static_cast<long long>(tod.subseconds().count()));
}

// A missing answer, a lost device and an interruption count as failures like a NAK. The pointer
// leads into d.commands and holds only while that vector is left unchanged.
const ReportCommand* FirstFailure(const DeviceRecord& d) {
  for (const ReportCommand& c : d.commands) {
    if (c.answer != Answer::kAck && c.answer != Answer::kNotSent) return &c;
  }
  return nullptr;
}

std::optional<ReportFormat> ReportFormatOf(std::string_view path) {
  if (endsWithNoCase(path, ".json")) return ReportFormat::kJson;
  if (endsWithNoCase(path, ".csv")) return ReportFormat::kCsv;
  return std::nullopt;
}

std::string ReportJson(const SendReport& r) {
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const DeviceRecord& d : r.devices) {
    nlohmann::ordered_json cmds = nlohmann::ordered_json::array();
    for (const ReportCommand& c : d.commands) {
      nlohmann::ordered_json j;
      j["line"] = c.line;
      j["group"] = idByteText(c.group);
      j["sub"] = idByteText(c.sub);
      j["answer"] = AnswerText(c.answer);
      // An unsent command gets neither key, so its ms of 0 cannot be read as an instant answer.
      if (c.at) {
        j["at"] = IsoUtc(*c.at);
        j["ms"] = c.ms;
      }
      cmds.push_back(std::move(j));
    }
    nlohmann::ordered_json j;
    j["port"] = d.port;
    if (!d.name.empty()) j["name"] = d.name;
    j["serial"] = d.serial;
    j["usb"] = d.usb;
    j["started"] = IsoUtc(d.started);
    j["ended"] = IsoUtc(d.ended);
    j["ok"] = d.ok;
    if (!d.error.empty()) j["error"] = d.error;
    j["commands"] = std::move(cmds);
    j["configured"] = d.configured;
    // Asked of the run, not of the device: once there are rules, a device that was not judged
    // still gets both keys and says so.
    if (!r.rules.empty()) {
      nlohmann::ordered_json verdicts = nlohmann::ordered_json::array();
      for (const expect::Verdict& v : d.verdicts) {
        nlohmann::ordered_json one;
        one["rule"] = v.rule;
        one["ok"] = v.ok;
        one["measured"] = v.measured;
        verdicts.push_back(std::move(one));
      }
      j["expectations"] = ExpectationsOf(d);
      j["verdicts"] = std::move(verdicts);
    }
    devices.push_back(std::move(j));
  }
  nlohmann::ordered_json doc;
  doc["file"] = r.file;
  doc["sha256"] = r.sha256;
  doc["started"] = IsoUtc(r.started);
  doc["ended"] = IsoUtc(r.ended);
  if (!r.rules.empty()) doc["expect"] = r.rules;
  doc["devices"] = std::move(devices);
  // Names and answers are the operator's bytes: a stray byte is replaced
  // rather than refused, so the report is always written.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string ReportCsv(const SendReport& r) {
  // A name column only where -devices named a device, and the columns of a
  // judged run at the end: scripts read the others by position, and a run
  // without names or rules keeps the table it always had.
  const bool named = std::any_of(r.devices.begin(), r.devices.end(),
                                 [](const DeviceRecord& d) { return !d.name.empty(); });
  const bool judging = !r.rules.empty();
  std::string s = named ? "port,name,serial,usb,ok,failed_line,answer,started,ended"
                        : "port,serial,usb,ok,failed_line,answer,started,ended";
  s += judging ? ",configured,expectations,verdicts\r\n" : "\r\n";
  for (const DeviceRecord& d : r.devices) {
    const ReportCommand* f = FirstFailure(d);
    // The first failed command takes this cell; the device's error fills it only when no command
    // failed.
    const std::string answer = f != nullptr ? std::string(AnswerText(f->answer)) : d.error;
    s += csvCell(d.port) + "," + (named ? csvCell(d.name) + "," : "") + csvCell(d.serial) + "," + csvCell(d.usb) + "," +
         (d.ok ? "true" : "false") + "," + (f != nullptr ? std::to_string(f->line) : "") + "," + csvCell(answer) + "," +
         IsoUtc(d.started) + "," + IsoUtc(d.ended);
    if (judging) {
      std::string verdicts;
      for (const expect::Verdict& v : d.verdicts) {
        // The verdicts share one cell, as in "1077@1s FAIL: no frame; 1005 ok: 3 frames", and
        // csvCell quotes the joined text once.
        verdicts += (verdicts.empty() ? "" : "; ") + v.rule + (v.ok ? " ok: " : " FAIL: ") + v.measured;
      }
      s += std::string(",") + (d.configured ? "true" : "false") + "," + std::string(ExpectationsOf(d)) + "," +
           csvCell(verdicts);
    }
    s += "\r\n";
  }
  return s;
}

errs::Error CheckReportPath(const std::string& path) {
  return errs::Error::Wrap("write report", fsys::CheckWritable(path));
}

errs::Error WriteReport(const std::string& path, const SendReport& r) {
  const auto format = ReportFormatOf(path);
  // An extension that is neither .json nor .csv leaves format empty, which compares unequal to
  // kCsv and so gives JSON.
  const std::string content = format == ReportFormat::kCsv ? ReportCsv(r) : ReportJson(r);
  return errs::Error::Wrap("write report", fsys::WriteFileAtomically(path, content));
}

}  // namespace sendrun
