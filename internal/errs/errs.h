// Error values: a message with an optional wrapped cause. Operations return
// these instead of throwing; an empty Error means success.
#pragma once

#include <memory>
#include <string>

namespace errs {

class Error {
 public:
  // No error.
  Error() = default;

  // A new error with this text and no cause. `code` is free for the creator
  // (an errno, a serial failure kind, ...); 0 means none.
  static Error New(std::string text, int code = 0);

  // `context` followed by ": " and the cause's text; the cause stays
  // reachable for Is and Cause. Wrapping no error gives no error.
  static Error Wrap(const std::string& context, const Error& cause, int code = 0);

  // An error whose text is exactly `text` and which wraps `cause`, for
  // messages where the cause does not simply follow ": ".
  static Error WithCause(std::string text, const Error& cause, int code = 0);

  explicit operator bool() const { return node_ != nullptr; }

  // The full text; empty for no error.
  const std::string& Message() const;
  int Code() const { return node_ ? node_->code : 0; }
  Error Cause() const;

  // True when this error or any cause it wraps is `target` itself (the same
  // value, not merely the same text). Sentinels compare this way.
  bool Is(const Error& target) const;

  bool operator==(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    int code = 0;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// The error of a read that reached the end of its stream ("EOF").
const Error& EndOfStream();

// The system's error for an errno value, worded as the runtime's own table
// but starting lower-case ("no such file or directory"); Code() is the errno.
Error FromErrno(int err);

}  // namespace errs
