#include "internal/errs/errs.h"

#include <cctype>
#include <cstring>

namespace errs {

Error Error::New(std::string text, int code) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->code = code;
  return Error(std::move(n));
}

Error Error::Wrap(const std::string& context, const Error& cause, int code) {
  if (!cause) return Error();
  return WithCause(context + ": " + cause.Message(), cause, code);
}

Error Error::WithCause(std::string text, const Error& cause, int code) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->cause = cause.node_;
  n->code = code;
  return Error(std::move(n));
}

const std::string& Error::Message() const {
  static const std::string empty;
  return node_ ? node_->text : empty;
}

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

bool Error::Is(const Error& target) const {
  if (!target.node_) return !node_;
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
