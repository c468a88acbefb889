// Interactive choice of the command file when none is named on the command
// line: a base-station preset, a rover preset, or any .cmd file found in
// conf/, the current directory or docs/ (all relative to the current
// directory).
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/orvello/flags.h"
#include "cmd/orvello/uistrings.h"
#include "internal/errs/errs.h"
#include "internal/fsys/file.h"
#include "internal/fsys/path.h"

namespace orvello {

// The menu looks for files with the shared file-system helpers.
using fsys::CleanPath;
using fsys::DirEntry;
using fsys::JoinPath;
using fsys::PathKind;
using fsys::ReadDir;
using fsys::StatPath;

// Reads the operator's answers line by line. One reader serves both menus so
// that answers typed ahead reach the menu that asks next.
class answerReader {
 public:
  explicit answerReader(std::istream& in) : in_(in) {}

  // Text through the next line feed, which is kept. At the end of input
  // before a line feed: what was read, with errs::EndOfStream(). A line
  // longer than maxAnswer bytes is read to its end, but only its first
  // maxAnswer bytes are kept (see overlong).
  std::pair<std::string, errs::Error> readString();

  // True once a read found the end of the input.
  bool ended() const { return ended_; }
  // True when the last line read was longer than maxAnswer bytes.
  bool overlong() const { return overlong_; }

 private:
  std::istream& in_;
  bool ended_ = false;
  bool overlong_ = false;
};

// The longest answer kept, in bytes before the line feed: no menu answer
// comes near it, and an input without line feeds (a device, a stray file)
// must not grow the process without bound.
inline constexpr std::size_t maxAnswer = 4096;

// The next answer with white space trimmed at both ends. The end of input
// ends the line without an error (an empty answer when nothing was left);
// only a failing stream is an error. An answer longer than maxAnswer bytes
// is an empty answer, which no menu accepts.
std::pair<std::string, errs::Error> readLine(answerReader& r);

// The operator's choice and the mode it stands for.
struct Selection {
  std::string path;
  runMode mode = modeUnknown;
};

// Prints the main menu to `out` and reads answers from `in` until one of
// 1, 2 or 3 is given; 1 and 2 resolve the presets, 3 opens the custom list.
// The end of the input ends the selection with an error rather than asking
// again forever.
std::pair<Selection, errs::Error> promptForCommandFile(const uiStrings& ui, std::istream& in, std::ostream& out);

// The first of conf/<name>, <name> and docs/<name> (cleaned) whose status,
// links followed, reads as something other than a directory.
std::pair<std::string, errs::Error> resolvePredefinedCmd(const std::string& name);

// Lists the .cmd files of conf, . and docs and reads the chosen number; three
// invalid answers end it with an error.
std::pair<std::string, errs::Error> promptCustomCommandFile(answerReader& r, const uiStrings& ui, std::ostream& out);

// The cleaned paths of the entries of each directory, in the given order,
// whose names end in ".cmd" in any case and which are no directories (links
// are not followed). Names are in byte order per directory; a path already
// listed is not repeated; unreadable directories are skipped.
std::vector<std::string> gatherCmdFiles(const std::vector<std::string>& dirs);

}  // namespace orvello
