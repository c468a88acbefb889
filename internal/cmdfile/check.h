// A command file's content checked as orvello's loader reads it, then each
// command as the receiver will see it (the ALS frame, its length field, its
// checksum), with the fixes that make it right: "orvtool check" on a file's
// content, so that tests and the command share it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "internal/text/encoding.h"

namespace cmdfile {

// A checksum rewrite: four hex digits replaced in place, in the letter case
// the line uses.
struct Fix {
  std::size_t line = 0, column = 0;
  std::string from, to;  // "AA BB"
  struct Edit {
    std::size_t offset = 0;  // in the file
    char digit = 0;
  };
  std::array<Edit, 4> edits{};
};

struct Diagnostic {
  std::string file;
  std::size_t line = 0;    // 0: concerns the whole file
  std::size_t column = 0;  // 0: no position within the line
  std::string message;
  std::optional<std::string> expected;  // a wrong checksum's right bytes, "CC DD"
  std::optional<Fix> fix;               // set when the checksum is the line's only fault
  bool converts = false;                // the encoding fault that FileCheck::converted repairs
};

struct FileCheck {
  std::string file;
  std::size_t commands = 0;
  std::vector<Diagnostic> diagnostics;
  text::Encoding encoding = text::Encoding::kUTF8;
  // The file as plain UTF-8 without a mark, when it was saved otherwise and
  // converts; its commands were checked in this text, so the fixes' offsets
  // are offsets into it.
  std::optional<std::string> converted;
};

// A file saved with a byte-order mark or as UTF-16 is told once at its first
// line and its commands checked as they read once converted; text that does
// not convert is told where it stops.
FileCheck CheckContent(const std::string& file, const std::string& content);

// The file as -fix writes it: converted when it converts, with every
// fixable checksum rewritten; all other bytes kept.
std::string ApplyFixes(const std::string& content, const FileCheck& fc);

// "FILE:LINE:COL", "FILE:LINE" or "FILE".
std::string Location(const Diagnostic& d);

}  // namespace cmdfile
