// Line-by-line reading with a bounded line length, for the text files the
// operator supplies (command files, menu texts).
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "internal/errs/errs.h"

namespace text {

// The line buffer holds a whole line and its line feed, so a line may have at
// most 65535 bytes before the feed; a longer one (also an unterminated last
// line) is an error rather than being split in two.
inline constexpr std::size_t kLineBuffer = 64 * 1024;

// Fills buf with up to n bytes; 0 with no error means the end of the data.
using ReadFn = std::function<std::size_t(char* buf, std::size_t n, errs::Error& err)>;

// A line does not fit the buffer: "bufio.Scanner: token too long". The wording
// is fixed because operators' scripts match it.
const errs::Error& ErrLineTooLong();

class LineReader {
 public:
  explicit LineReader(ReadFn read) : read_(std::move(read)), buf_(new char[kLineBuffer]) {}

  // The next line without its line feed and without a carriage return just
  // before it. False at the end of the data or on an error (see Err).
  bool Next(std::string_view& line) {
    for (;;) {
      const char* begin = buf_.get() + start_;
      const std::size_t avail = end_ - start_;
      if (const void* nl = std::memchr(begin, '\n', avail)) {
        const auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - begin);
        line = DropCR(std::string_view(begin, len));
        start_ += len + 1;
        return true;
      }
      if (done_) {
        // Data read before a failure still counts, as it would at the end.
        if (avail == 0) return false;
        line = DropCR(std::string_view(begin, avail));
        start_ = end_;
        return true;
      }
      if (start_ > 0) {
        std::memmove(buf_.get(), begin, avail);
        start_ = 0;
        end_ = avail;
      }
      if (end_ == kLineBuffer) {
        err_ = ErrLineTooLong();
        return false;
      }
      errs::Error err;
      const std::size_t n = read_(buf_.get() + end_, kLineBuffer - end_, err);
      end_ += n;
      if (err) {
        err_ = err;
        done_ = true;
      } else if (n == 0) {
        done_ = true;
      }
    }
  }

  const errs::Error& Err() const { return err_; }

 private:
  static std::string_view DropCR(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
  }

  ReadFn read_;
  std::unique_ptr<char[]> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
  errs::Error err_;
};

}  // namespace text
