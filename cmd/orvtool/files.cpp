#include "cmd/orvtool/files.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "internal/cmdfile/fileopen.h"

namespace orvtool {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

errs::Error sysError(const std::string& op, const std::string& path, int fallback) {
  const int e = errno != 0 ? errno : fallback;
  return errs::Error::Wrap(op + " " + path, errs::FromErrno(e));
}

}  // namespace

errs::Error ReadFileChunks(const std::string& path, const ChunkFn& take) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> f(cmdfile::detail::openForReading(path));
  if (!f) return sysError("open", path, ENOENT);
  std::vector<std::uint8_t> buf(kChunk);
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    if (n > 0) take(std::span(buf).first(n));
    if (n < buf.size()) {
      if (std::ferror(f.get())) return sysError("read", path, EIO);
      return {};
    }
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

}  // namespace orvtool
