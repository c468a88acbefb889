// Test support: an output stream that drops everything, for output a test or
// a benchmark does not look at.
#pragma once

#include <ostream>
#include <streambuf>

namespace testsupport {

namespace detail {
class NullBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};
// Base before the stream, so the buffer exists when the stream takes it.
struct NullBufHolder {
  NullBuf buf;
};
}  // namespace detail

class NullStream : private detail::NullBufHolder, public std::ostream {
 public:
  NullStream() : std::ostream(&buf) {}
};

}  // namespace testsupport
