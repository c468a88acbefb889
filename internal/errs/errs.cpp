/*
 * Builds errors as shared nodes, each holding its text, a code and a link to its cause; an Error
 * without a node means success. Wrapping composes the whole message at once, so Message never
 * walks the chain.
 */
#include "internal/errs/errs.h"

#include <cctype>
#include <cstring>

namespace errs {

Error Error::make(std::string text, const Error& cause, tag kind, int code) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->cause = cause.node_;
  n->code = code;
  n->kind = kind;
  return Error(std::move(n));
}

Error Error::New(std::string text, int code) { return make(std::move(text), Error(), tag{}, code); }

Error Error::Wrap(const std::string& context, const Error& cause, int code) {
  // Wrapping success stays success, so a caller can wrap a result without testing it first.
  if (!cause) return Error();
  return make(context + ": " + cause.Message(), cause, tag{}, code);
}

Error Error::WithCause(std::string text, const Error& cause, int code) {
  return make(std::move(text), cause, tag{}, code);
}

const std::string& Error::Message() const {
  static const std::string empty;
  return node_ ? node_->text : empty;
}

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

bool Error::Is(const Error& target) const {
  if (!target.node_) return !node_;
  // Nodes are matched by address, not by text: a second New("EOF") is not EndOfStream(), while a
  // Wrap of EndOfStream() is.
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

const Error& EndOfStream() {
  static const Error eof = Error::New("EOF");
  return eof;
}

Error FromErrno(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return Error::New(std::move(text), err);
}

}  // namespace errs
