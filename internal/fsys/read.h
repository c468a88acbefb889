// Reading an input whole or in chunks of bounded size: a file by its name,
// or a stream (standard input).
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <span>
#include <string>

#include "internal/errs/errs.h"

namespace fsys {

using ChunkFn = std::function<void(std::span<const std::uint8_t>)>;

// Hands the file's bytes to `take` in chunks of bounded size. Errors read
// "open PATH: ..." or "read PATH: ..."; a folder fails like an unreadable file.
errs::Error ReadFileChunks(const std::string& path, const ChunkFn& take);

// The same for a stream (standard input: its bytes unchanged unless it is a
// console).
errs::Error ReadStreamChunks(std::istream& in, const ChunkFn& take);

// The whole file.
errs::Error ReadWholeFile(const std::string& path, std::string& out);

}  // namespace fsys
