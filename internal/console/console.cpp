#include "internal/console/console.h"

#include <cstdlib>
#include <ios>
#include <mutex>
#include <streambuf>
#include <string>

namespace console {
namespace {

// Collects one output operation and hands it to the OS on flush; the stream
// is unitbuf, so that happens after every insertion.
class fdBuf : public std::streambuf {
 public:
  explicit fdBuf(bool (*write)(std::string_view)) : write_(write) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back(traits_type::to_char_type(ch));
    if (pending_.size() >= 8192) flushLocked();
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int sync() override {
    std::lock_guard<std::mutex> lock(mu_);
    return flushLocked() ? 0 : -1;
  }

 private:
  bool flushLocked() {
    if (pending_.empty()) return true;
    bool ok = write_(pending_);
    pending_.clear();
    return ok;
  }
  bool (*write_)(std::string_view);
  std::mutex mu_;
  std::string pending_;
};

// Standard input, read in chunks as they arrive (a console delivers a line at
// a time), so an answer is seen as soon as it is typed.
class inputBuf : public std::streambuf {
 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::size_t n = 0;
    // The stream turns an exception from its buffer into badbit, which is
    // how a reader tells a failing input from one that has ended.
    if (!ReadStdin(buf_, sizeof buf_, n)) throw std::ios_base::failure("read standard input");
    if (n == 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  char buf_[4096];
};

struct consoleStreams {
  fdBuf outBuf{WriteStdout};
  fdBuf errBuf{WriteStderr};
  inputBuf inBuf;
  std::ostream out{&outBuf};
  std::ostream err{&errBuf};
  std::istream in{&inBuf};
  consoleStreams() {
    out << std::unitbuf;
    err << std::unitbuf;
  }
};

// Never destroyed: the streams stay usable from any thread until _Exit.
consoleStreams& streams() {
  static consoleStreams* s = new consoleStreams();
  return *s;
}

}  // namespace

std::ostream& Out() { return streams().out; }
std::ostream& Err() { return streams().err; }
std::istream& In() { return streams().in; }

void LogTo(std::ostream& out, std::string_view msg) {
  std::string line(msg);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  out << line;
  out.flush();
}

void Log(std::string_view msg) { LogTo(Out(), msg); }

void Exit(int status) {
  Out().flush();
  Err().flush();
  std::_Exit(status);
}

void Fatal(std::string_view msg) {
  Log(msg);
  Exit(1);
}

}  // namespace console
