#include "internal/fsys/read.h"

#include <vector>

#include "internal/fsys/file.h"

namespace fsys {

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
    if (n > 0) take(std::span(reinterpret_cast<const std::uint8_t*>(buf.data()), n));
    if (readErr) return readErr;
    if (n == 0) return {};
  }
}

errs::Error ReadStreamChunks(std::istream& in, const ChunkFn& take) {
  std::vector<char> buf(kChunk);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n > 0) take(std::span(reinterpret_cast<const std::uint8_t*>(buf.data()), n));
  }
  if (in.bad()) return errs::Error::New("read standard input: read failed");
  return {};
}

errs::Error ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  return ReadFileChunks(path, [&out](std::span<const std::uint8_t> chunk) {
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  });
}

}  // namespace fsys
