/*
 * Reads files and streams through one fixed buffer and passes each piece to a callback, and holds
 * the naming and comparing helpers for replacing a file. The span a callback gets points into the
 * reused buffer, so its bytes must be used or copied before the callback returns. IsReplaceTemp
 * builds on ReplaceTempPrefix, so the names made and the names recognised cannot drift apart.
 */
#include "cmd/orvtool/files.h"

#include <vector>

#include "internal/fsys/file.h"

namespace orvtool {

namespace {

// Large enough that the reads cost little beside scanning the bytes, small
// enough to stay in the cache between the read and the scan.
constexpr std::size_t kChunk = 256 * 1024;

}  // namespace

errs::Error ReadFileChunks(const std::string& path, const ChunkFn& take) {
  auto [file, err] = fsys::InputFile::Open(path);
  if (err) return err;
  std::vector<char> buf(kChunk);
  for (;;) {
    auto [n, readErr] = file->Read(buf.data(), buf.size());
    // Bytes that arrive together with an error are handed on before the error is returned.
    if (n > 0) take(std::span(reinterpret_cast<const std::uint8_t*>(buf.data()), n));
    if (readErr) return readErr;
    if (n == 0) return {};
  }
}

errs::Error ReadStreamChunks(std::istream& in, const ChunkFn& take) {
  std::vector<char> buf(kChunk);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually falls short and sets the fail bit, but gcount still tells what
    // arrived: 600 KiB come as 256, 256 and 88.
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n > 0) take(std::span(reinterpret_cast<const std::uint8_t*>(buf.data()), n));
  }
  // An ordinary end of input sets the fail bit too, so only the bad bit counts as an error.
  if (in.bad()) return errs::Error::New("read standard input: read failed");
  return {};
}

std::string ReplaceTempPrefix(const std::string& base) { return "." + base + ".orvfix-"; }

bool IsReplaceTemp(const std::string& base, std::string_view name) {
  const std::string prefix = ReplaceTempPrefix(base);
  // For "a.cmd" the prefix ".a.cmd.orvfix-" has 14 characters, so only names of exactly 20 go on
  // to the character check.
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// After an error, out keeps the bytes read before it.
errs::Error ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  return ReadFileChunks(path, [&out](std::span<const std::uint8_t> chunk) {
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  });
}

// "abcdef" against "aXYdeZ" gives (1,2) and (5,1). Both are indexed by the same offset, so
// original must not be the shorter.
std::vector<std::pair<std::size_t, std::size_t>> ChangedRuns(std::string_view original, std::string_view content) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == original[i]) continue;
    std::size_t end = i;
    while (end < content.size() && content[end] != original[end]) ++end;
    runs.emplace_back(i, end - i);
    i = end;
  }
  return runs;
}

}  // namespace orvtool
