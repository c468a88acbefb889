// Loads command files: hex text, one binary command per line, "#" comments
// echoed to the operator as they are read.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/text/lines.h"

namespace cmdfile {

using Command = std::vector<std::uint8_t>;
using Commands = std::vector<Command>;

// Reads the file at path; comments go to `echo` (standard output in the tool).
std::pair<Commands, errs::Error> Load(const std::string& path, std::ostream& echo);

// Load over bytes from `read`: the same commands and errors.
std::pair<Commands, errs::Error> LoadFrom(text::ReadFn read, std::ostream& echo);

// The line loop over any byte stream.
std::pair<Commands, errs::Error> parse(std::istream& in, std::ostream& echo);

// One line of a command file as the loader reads it.
struct Line {
  enum class Kind { kBlank, kComment, kCommand };
  std::size_t number = 0;  // counted from 1, every line included
  std::string_view text;   // as written, without the line feed and a carriage return before it
  Kind kind = Kind::kBlank;
  std::string_view comment;  // kComment: the text the loader echoes, possibly empty
  Command command;           // kCommand: the bytes; empty for a line of separators only
  errs::Error err;           // kCommand: why the line is no hex, as decodeHexLine says
};

// The loader's line loop: every line, in order, to `visit`, which returns
// false to stop. The result is a reading error (also a line that is too
// long), wrapped as "scan command file: ..."; faults of a line come in Line::err.
errs::Error ForEachLine(text::ReadFn read, const std::function<bool(const Line&)>& visit);

// Why decodeHexLine refused a line, for tools that point at the culprit.
enum class Fault { kOddHexLength, kInvalidHexByte };

// One command line (already trimmed) to bytes; a refusal carries its Fault.
std::pair<Command, errs::Error> decodeHexLine(std::string_view line);

}  // namespace cmdfile
