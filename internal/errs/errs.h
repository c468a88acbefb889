// Error values: a message with an optional wrapped cause. Operations return
// these instead of throwing; an empty Error means success.
//
// The message is for people and is never parsed. Code that must act on what
// went wrong tests a kind: each package that has failures worth telling apart
// declares them as an enum (serialx::Kind, cmdfile::Fault, fsys::Fault) and
// attaches one where it makes the error. A kind is its enum's type and value
// together, so the kinds of two packages never meet, nor do they meet the
// system's numbers in Code(), however the numbers fall.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace errs {

template <typename K>
concept KindEnum = std::is_enum_v<K>;

class Error {
 public:
  // No error.
  Error() = default;

  // A new error with this text and no cause. `code` is the system's number
  // for it (an errno, a Win32 code); 0 means none.
  static Error New(std::string text, int code = 0);
  template <KindEnum K>
  static Error New(std::string text, K kind, int code = 0) {
    return make(std::move(text), Error(), tagOf(kind), code);
  }

  // `context` followed by ": " and the cause's text; the cause stays
  // reachable for Is, As and Cause. Wrapping no error gives no error.
  static Error Wrap(const std::string& context, const Error& cause, int code = 0);
  template <KindEnum K>
  static Error Wrap(const std::string& context, const Error& cause, K kind, int code = 0) {
    if (!cause) return Error();
    return make(context + ": " + cause.Message(), cause, tagOf(kind), code);
  }

  // An error whose text is exactly `text` and which wraps `cause`, for
  // messages where the cause does not simply follow ": ".
  static Error WithCause(std::string text, const Error& cause, int code = 0);
  template <KindEnum K>
  static Error WithCause(std::string text, const Error& cause, K kind, int code = 0) {
    return make(std::move(text), cause, tagOf(kind), code);
  }

  explicit operator bool() const { return node_ != nullptr; }

  // The full text; empty for no error.
  const std::string& Message() const;
  // The system's number given to this error itself (not to a cause).
  int Code() const { return node_ ? node_->code : 0; }
  Error Cause() const;

  // True when this error or any cause it wraps is `target` itself (the same
  // value, not merely the same text). Sentinels compare this way.
  bool Is(const Error& target) const;

  // True when this error or any cause it wraps was made with `kind`.
  template <KindEnum K>
  bool Is(K kind) const {
    const tag want = tagOf(kind);
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (n->kind.family == want.family && n->kind.value == want.value) return true;
    }
    return false;
  }

  // The kind of enum K nearest the outside of the chain: the layer closest
  // to the caller says best what failed.
  template <KindEnum K>
  std::optional<K> As() const {
    const void* want = familyOf<K>();
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (n->kind.family == want) return static_cast<K>(n->kind.value);
    }
    return std::nullopt;
  }

  bool operator==(const Error& other) const { return node_ == other.node_; }

 private:
  // An enum's identity is the address of a static of its own, so nothing has
  // to hand out numbers to the packages. The static is writable on purpose:
  // a linker may fold equal constants into one address, never variables.
  struct tag {
    const void* family = nullptr;
    long long value = 0;
  };
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    int code = 0;
    tag kind;
  };

  template <KindEnum K>
  static const void* familyOf() {
    static char family = 0;
    return &family;
  }
  template <KindEnum K>
  static tag tagOf(K kind) {
    return tag{familyOf<K>(), static_cast<long long>(kind)};
  }
  static Error make(std::string text, const Error& cause, tag kind, int code);

  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// The error of a read that reached the end of its stream ("EOF").
const Error& EndOfStream();

// The system's error for an errno value, worded as the runtime's own table
// but starting lower-case ("no such file or directory"); Code() is the errno.
Error FromErrno(int err);

}  // namespace errs
