// Reading inputs and replacing a file safely, for orvtool's commands.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <span>
#include <string>
#include <string_view>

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

// Replaces the file with `content` so that an interruption leaves either the
// old file or the new one: a temporary file in the same folder is written,
// flushed to the disk, given the original's permissions and renamed over it.
errs::Error ReplaceAtomically(const std::string& path, std::string_view content);

}  // namespace orvtool
