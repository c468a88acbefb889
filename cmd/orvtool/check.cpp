// orvtool check: what orvello's loader would reject, and what the receiver
// would reject in lines the loader accepts.
#include "cmd/orvtool/check.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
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

// The wording follows the fsys::Fault the error carries. An error without one, such as a failed
// rename, comes back with its message unchanged.
std::string FixRefusal(const errs::Error& err) {
  const std::string& why = err.Message();
  // Starts with a semicolon because it is appended to a finished sentence, and only where writing
  // into the same file avoids the obstacle: hard links, an owner that cannot be kept, a folder
  // that takes no temporary file.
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
      // This message is only a predicate, as in "could not keep the owner and group", so the
      // subject has to be put in front of it.
      return "not fixed: the fixed file " + why + inPlace;
    case fsys::Fault::kFolderClosed:
      return why + inPlace;
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a Fault is added.
    case fsys::Fault::kOpen:
    case fsys::Fault::kRead:
      break;
  }
  return why;
}

namespace {

// A repair -fix made: a checksum rewritten, or the file converted to UTF-8.
struct repair {
  std::string file;
  std::size_t line = 0, column = 0;
  std::string from, to;
  // Picks the wording in text output. JSON leaves it out, and there only from and to tell the two
  // kinds of repair apart.
  bool encoding = false;
};

// What check found in one file and did to it, in the order the text tells
// it: a fault that is still there, or a repair.
struct fileResult {
  std::size_t commands = 0;
  std::vector<std::variant<Diagnostic, repair>> findings;
};

// Line and column 0 stand for the file as a whole, and addJSON turns both into null.
Diagnostic fileFault(const std::string& file, std::string message) {
  return {file, 0, 0, std::move(message), std::nullopt, std::nullopt, false};
}

// Decides whether a replacement is tried at all. Without this test -fix would also rewrite a file
// that has nothing to repair.
bool fixable(const FileCheck& fc) {
  return fc.converted || std::any_of(fc.diagnostics.begin(), fc.diagnostics.end(),
                                     [](const Diagnostic& d) { return d.fix.has_value(); });
}

// Reads and checks one file and, with -fix, repairs what can be repaired.
fileResult checkFile(const std::string& file, bool fix, bool inPlace) {
  fileResult r;
  std::string content;
  if (errs::Error err = fsys::ReadWholeFile(file, content)) {
    // Opening and reading fail separately, and the outer words must match the step that the inner
    // message names.
    const bool openFailed = err.Is(fsys::Fault::kOpen);
    r.findings.emplace_back(
        fileFault(file, errs::Error::Wrap(openFailed ? "open command file" : "scan command file", err).Message()));
    return r;
  }
  FileCheck fc = CheckContent(file, content);
  r.commands = fc.commands;
  bool fixed = false;
  // An in-place conversion is refused before ReplaceContent is called, and that error carries no
  // Fault, so FixRefusal passes its text through as it is. ReplaceContent gets the content as read
  // beside the new one; a file that changed in between comes back as a refusal.
  if (fix && fixable(fc)) {
    // One replacement carries the conversion and the checksums, which
    // were found in the converted text.
    errs::Error err = fc.converted && inPlace
                          ? errs::Error::New(
                                "not fixed: converting the file to UTF-8 changes its length, which "
                                "-in-place cannot write; run -fix without -in-place")
                          : fsys::ReplaceContent(file, content, ApplyFixes(content, fc), fsys::ReplaceMode{inPlace});
    if (err) {
      // Goes in before the diagnostics, so the reader meets the refusal first and then the faults
      // it left. It counts as an error of its own: a read-only file with one wrong checksum gives
      // 2.
      r.findings.emplace_back(fileFault(file, FixRefusal(err)));
    } else {
      fixed = true;
    }
  }
  // Diagnostics become repairs only once the replacement has succeeded. After a refusal, or
  // without -fix, each one is kept as a fault; so is one that has neither a fix nor a conversion
  // in a file that was otherwise repaired.
  for (Diagnostic& d : fc.diagnostics) {
    if (fixed && d.converts) {
      r.findings.emplace_back(repair{d.file, d.line, d.column, std::string(text::EncodingName(fc.encoding)), "UTF-8",
                                     true});
    } else if (fixed && d.fix) {
      r.findings.emplace_back(repair{d.file, d.line, d.column, d.fix->from, d.fix->to, false});
    } else {
      r.findings.emplace_back(std::move(d));
    }
  }
  return r;
}

// Repairs are not counted, which is what lets a fully fixed file end with kExitOK.
std::size_t faultsOf(const fileResult& r) {
  return static_cast<std::size_t>(std::count_if(r.findings.begin(), r.findings.end(),
                                                [](const auto& f) { return std::holds_alternative<Diagnostic>(f); }));
}

void printText(std::ostream& out, const fileResult& r) {
  for (const auto& f : r.findings) {
    if (const auto* d = std::get_if<Diagnostic>(&f)) {
      out << Location(*d) << ": " << d->message << '\n';
      continue;
    }
    const repair& p = std::get<repair>(f);
    if (p.encoding) {
      out << p.file << ": encoding " << p.from << " -> UTF-8 without a mark\n";
    } else {
      out << p.file << ':' << p.line << ": checksum " << p.from << " -> " << p.to << '\n';
    }
  }
}

void addJSON(const fileResult& r, nlohmann::json& diagnostics, nlohmann::json& fixes) {
  for (const auto& f : r.findings) {
    if (const auto* d = std::get_if<Diagnostic>(&f)) {
      // A default-constructed json is null, so a position of 0 does not reach the reader as a
      // number.
      nlohmann::json j = {{"file", d->file},
                          {"line", d->line > 0 ? nlohmann::json(d->line) : nlohmann::json()},
                          {"column", d->column > 0 ? nlohmann::json(d->column) : nlohmann::json()},
                          {"severity", "error"},
                          {"message", d->message}};
      if (d->expected) j["expected"] = *d->expected;
      diagnostics.push_back(std::move(j));
      continue;
    }
    const repair& p = std::get<repair>(f);
    fixes.push_back({{"file", p.file}, {"line", p.line}, {"column", p.column}, {"from", p.from}, {"to", p.to}});
  }
}

}  // namespace

int CmdCheck(const std::vector<std::string>& args, const Env& env) {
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
  // A status of 0 or more ends the run here; a negative one means the arguments were taken and the
  // checks can start.
  if (int st = opts.Parse(args, files, env); st >= 0) return st;
  if (files.empty()) return opts.UsageError("no command file given", env);
  if (inPlace && !fix) return opts.UsageError("-in-place is for -fix", env);

  std::size_t commands = 0, errors = 0;
  // Set up as arrays so that an empty list prints as [] and not as null.
  nlohmann::json diagnostics = nlohmann::json::array(), fixes = nlohmann::json::array();
  for (const std::string& file : files) {
    // Output that can no longer be written ends the work: the caller reports it.
    if (env.out.bad()) return kExitProblems;
    const fileResult r = checkFile(file, fix, inPlace);
    commands += r.commands;
    errors += faultsOf(r);
    // Text goes out file by file, while JSON is gathered and written after the last file, since it
    // must be one document.
    if (json) {
      addJSON(r, diagnostics, fixes);
    } else {
      printText(env.out, r);
    }
  }

  if (json) {
    nlohmann::json doc = {{"files", files.size()},
                          {"commands", commands},
                          {"errors", errors},
                          {"diagnostics", diagnostics},
                          {"fixes", fixes}};
    env.out << report::JSONText(doc);
  } else {
    env.out << files.size() << (files.size() == 1 ? " file, " : " files, ") << commands
            << (commands == 1 ? " command, " : " commands, ") << errors << (errors == 1 ? " error" : " errors") << '\n';
  }
  // Pushes buffered output out now, so that a failed write shows in the stream's state before the
  // caller looks at it.
  env.out.flush();
  return errors == 0 ? kExitOK : kExitProblems;
}

}  // namespace orvtool
