// Reading inputs and replacing a file safely, for orvtool's commands.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"

namespace orvtool {

using ChunkFn = std::function<void(std::span<const std::uint8_t>)>;

// Hands the file's bytes to `take` in chunks of bounded size. Errors read
// "open PATH: ..." or "read PATH: ..."; a folder fails like an unreadable file.
errs::Error ReadFileChunks(const std::string& path, const ChunkFn& take);

// The same for a stream (standard input: its bytes unchanged unless it is a
// console).
errs::Error ReadStreamChunks(std::istream& in, const ChunkFn& take);

// The whole file.
errs::Error ReadWholeFile(const std::string& path, std::string& out);

struct ReplaceMode {
  // Write the changed bytes into the file itself instead of replacing it;
  // for a file with several hard links. Only for a content of the same length.
  bool inPlace = false;
};

// Replaces the file, which held `original` when it was read, with `content`,
// so that an interruption leaves either the old file or the new one: a
// temporary file in the same folder is written, flushed to the disk, given
// the original's permissions, owner and group and renamed over it.
// Refused, leaving the file as it is, when the file no longer holds
// `original`, is read-only, has more than one hard link (unless in place),
// or its owner and group cannot be kept. Our temporary files of this file
// that a killed run left behind are removed first.
errs::Error ReplaceContent(const std::string& path, std::string_view original, std::string_view content,
                           const ReplaceMode& mode);

// Writes `content` to path, a new file or one to be replaced whole (a
// report), so that a reader finds the old file or the complete new one: a
// temporary file in the same folder is written, flushed and renamed over it.
// A failure leaves the old file as it was and no temporary file behind. A file
// that exists keeps its permissions.
errs::Error WriteFileAtomically(const std::string& path, std::string_view content);

// Whether WriteFileAtomically could write path now, checked before the work
// whose result it is: path is not a folder and its folder exists and takes a
// new file (a temporary file is made there and removed). Errors read as
// WriteFileAtomically's.
errs::Error CheckWritable(const std::string& path);

// The temporary files of a replacement of the file named `base` (without its
// folder) are named this prefix and six letters or digits: hidden, beside it,
// and told apart from any file of the operator's.
std::string ReplaceTempPrefix(const std::string& base);

// The runs (offset, length) where `content` differs from `original`, which is
// as long: what an in-place fix writes.
std::vector<std::pair<std::size_t, std::size_t>> ChangedRuns(std::string_view original, std::string_view content);
bool IsReplaceTemp(const std::string& base, std::string_view name);

}  // namespace orvtool
