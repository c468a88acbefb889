// orvtool check: what orvello's loader would reject, and what the receiver
// would reject in lines the loader accepts.
#include "cmd/orvtool/check.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "internal/cmdfile/check.h"
#include "internal/cmdfile/cmdfile.h"
#include "internal/fsys/file.h"
#include "internal/fsys/read.h"
#include "internal/fsys/replace.h"
#include "internal/report/jsonout.h"
#include "internal/text/encoding.h"

namespace orvtool {

using cmdfile::ApplyFixes;
using cmdfile::CheckContent;
using cmdfile::Diagnostic;
using cmdfile::FileCheck;
using cmdfile::Location;

std::string FixRefusal(const errs::Error& err) {
  const std::string& why = err.Message();
  const std::string inPlace = "; -in-place writes the fix into the file itself";
  const std::optional<fsys::Fault> kind = err.As<fsys::Fault>();
  if (!kind) return why;
  switch (*kind) {
    case fsys::Fault::kChangedSinceRead:
      return "not fixed: the file changed after it was read, perhaps in an editor; nothing was written, run check "
             "-fix again";
    case fsys::Fault::kLengthChanges:
      return "not fixed: an in-place fix must keep the file's length";
    case fsys::Fault::kReadOnly:
      return "not fixed: " + why + "; make it writable to fix it";
    case fsys::Fault::kReadOnlyAttribute:
      return "not fixed: " + why + "; clear its read-only attribute to fix it";
    case fsys::Fault::kNotPermitted:
      return "not fixed: " + why;
    case fsys::Fault::kHardLinks:
      return "not fixed: " + why + ", and a replaced file would leave the old checksums under its other names" +
             inPlace;
    case fsys::Fault::kOwnerNotKept:
      return "not fixed: the fixed file " + why + inPlace;
    case fsys::Fault::kFolderClosed:
      return why + inPlace;
    case fsys::Fault::kOpen:
    case fsys::Fault::kRead:
      break;
  }
  return why;
}

int CmdCheck(const std::vector<std::string>& args, const Env& io) {
  bool fix = false, inPlace = false, json = false;
  CommandFlags opts("check", "[-fix] [-json] FILE...",
                    "Checks command files as orvello loads them, then each command as the receiver\n"
                    "will see it: the ALS frame, its length field and its checksum. Messages read\n"
                    "FILE:LINE:COL: where COL is the first hex digit of the offending byte. A file\n"
                    "saved with a byte-order mark or as UTF-16 is told once, at FILE:1:1, and its\n"
                    "commands checked as they read once converted to UTF-8.\n"
                    "-fix replaces the file, keeping its permissions, owner and group; it refuses\n"
                    "a read-only file, a file with several hard links (unless -in-place) and a\n"
                    "file that changed after it was read.\n");
  opts.Bool(&fix, "fix", "rewrite checksums that are a line's only fault; convert UTF-16 or a mark to UTF-8");
  opts.Bool(&inPlace, "in-place",
            "with -fix: write the digits into the file itself, for a file with several hard links");
  opts.Bool(&json, "json", "print the diagnostics as one JSON document");
  std::vector<std::string> files;
  if (int st = opts.Parse(args, files, io); st >= 0) return st;
  if (files.empty()) return opts.UsageError("no command file given", io);
  if (inPlace && !fix) return opts.UsageError("-in-place is for -fix", io);

  std::size_t commands = 0, errors = 0;
  nlohmann::json jdiags = nlohmann::json::array(), jfixes = nlohmann::json::array();
  auto report = [&](const Diagnostic& d) {
    ++errors;
    if (!json) {
      io.out << Location(d) << ": " << d.message << '\n';
      return;
    }
    nlohmann::json j = {{"file", d.file},
                        {"line", d.line > 0 ? nlohmann::json(d.line) : nlohmann::json()},
                        {"column", d.column > 0 ? nlohmann::json(d.column) : nlohmann::json()},
                        {"severity", "error"},
                        {"message", d.message}};
    if (d.expected) j["expected"] = *d.expected;
    jdiags.push_back(std::move(j));
  };

  for (const std::string& file : files) {
    // Output that can no longer be written ends the work: the caller reports it.
    if (io.out.bad()) return kExitProblems;
    std::string content;
    if (errs::Error err = fsys::ReadWholeFile(file, content)) {
      const bool openFailed = err.Is(fsys::Fault::kOpen);
      report({file, 0, 0, errs::Error::Wrap(openFailed ? "open command file" : "scan command file", err).Message(),
              std::nullopt, std::nullopt, false});
      continue;
    }
    FileCheck fc = CheckContent(file, content);
    commands += fc.commands;
    bool fixed = false;
    const bool fixable = fc.converted || std::any_of(fc.diagnostics.begin(), fc.diagnostics.end(),
                                                     [](const Diagnostic& d) { return d.fix.has_value(); });
    if (fix && fixable) {
      // One replacement carries the conversion and the checksums, which
      // were found in the converted text.
      errs::Error err = fc.converted && inPlace
                            ? errs::Error::New(
                                  "not fixed: converting the file to UTF-8 changes its length, which "
                                  "-in-place cannot write; run -fix without -in-place")
                            : fsys::ReplaceContent(file, content, ApplyFixes(content, fc), fsys::ReplaceMode{inPlace});
      if (err) {
        report({file, 0, 0, FixRefusal(err), std::nullopt, std::nullopt, false});
      } else {
        fixed = true;
      }
    }
    for (const Diagnostic& d : fc.diagnostics) {
      if (fixed && d.converts) {
        const std::string from(text::EncodingName(fc.encoding));
        if (json) {
          jfixes.push_back({{"file", d.file}, {"line", d.line}, {"column", d.column}, {"from", from}, {"to", "UTF-8"}});
        } else {
          io.out << d.file << ": encoding " << from << " -> UTF-8 without a mark\n";
        }
        continue;
      }
      if (fixed && d.fix) {
        if (json) {
          jfixes.push_back(
              {{"file", d.file}, {"line", d.line}, {"column", d.column}, {"from", d.fix->from}, {"to", d.fix->to}});
        } else {
          io.out << d.file << ':' << d.line << ": checksum " << d.fix->from << " -> " << d.fix->to << '\n';
        }
        continue;
      }
      report(d);
    }
  }

  if (json) {
    nlohmann::json doc = {{"files", files.size()},
                          {"commands", commands},
                          {"errors", errors},
                          {"diagnostics", jdiags},
                          {"fixes", jfixes}};
    io.out << report::JsonText(doc);
  } else {
    io.out << files.size() << (files.size() == 1 ? " file, " : " files, ") << commands
           << (commands == 1 ? " command, " : " commands, ") << errors << (errors == 1 ? " error" : " errors") << '\n';
  }
  io.out.flush();
  return errors == 0 ? kExitOK : kExitProblems;
}

}  // namespace orvtool
