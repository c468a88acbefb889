// Replacing a file safely: a new content in place of an old one, or a whole
// file written so that a reader finds the old file or the complete new one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/fsys/file.h"

namespace fsys {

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
// or its owner and group cannot be kept; each refusal carries its Fault
// (file.h), so that a caller can say what to do about it. Our temporary
// files of this file that a killed run left behind are removed first.
errs::Error ReplaceContent(const std::string& path, std::string_view original, std::string_view content,
                           const ReplaceMode& mode);

// Writes `content` to path, a new file or one to be replaced whole (a
// report), so that a reader finds the old file or the complete new one: a
// temporary file in the same folder is written, flushed and renamed over it.
// A failure leaves the old file as it was and no temporary file behind. A file
// that exists keeps its permissions.
errs::Error WriteFileAtomically(const std::string& path, std::string_view content);

// Whether WriteFileAtomically could write path now: its folder exists and
// takes a new file (a probe is made there and removed), and path is not a
// folder. Errors read as that write's would. For a file written at the end
// of a run, so that a run is not spent for an output it cannot keep.
errs::Error CheckWritable(const std::string& path);

// True when the two paths name one file as the system identifies files
// (device and inode; volume and file index), links followed: the same file
// under two spellings, a link or a hard link. Two paths of which neither
// exists yet name the same future file when they are one name in one folder.
bool SameFile(const std::string& a, const std::string& b);

// The temporary files of a replacement of the file named `base` (without its
// folder) are named this prefix and six letters or digits: hidden, beside it,
// and told apart from any file of the operator's.
std::string ReplaceTempPrefix(const std::string& base);
// Whether `name` is one of those temporary files of `base`.
bool IsReplaceTemp(const std::string& base, std::string_view name);

// The runs (offset, length) where `content` differs from `original`, which is
// as long: what an in-place write writes.
std::vector<std::pair<std::size_t, std::size_t>> ChangedRuns(std::string_view original, std::string_view content);

}  // namespace fsys
