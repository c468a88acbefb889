/*
 * Turns arbitrary bytes into a double-quoted, printable form. Quote takes one rune at a time off
 * the front of its input, and the first rule that fits decides its form: invalid byte, quote or
 * backslash, printable, named escape, then hex escape through appendHex.
 */
#include "internal/text/quote.h"

#include "internal/text/unicode.h"

namespace text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the highest digit first and pads with zeros: U+00AD with 4 digits gives 00ad.
void appendHex(std::string& out, char32_t r, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    char32_t r = static_cast<unsigned char>(s[0]);
    std::size_t width = 1;
    if (r >= 0x80) {
      Rune dec = DecodeRune(s);
      r = dec.value;
      // The width matters: a genuine U+FFFD has the same value but is three bytes long.
      width = dec.size;
      // A byte that starts no valid sequence is shown as itself.
      if (width == 1 && r == kRuneError) {
        out += "\\x";
        appendHex(out, static_cast<unsigned char>(s[0]), 2);
        s.remove_prefix(1);
        continue;
      }
    }
    s.remove_prefix(width);

    // Has to come before IsPrint, which accepts both characters and would leave them unescaped.
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (IsPrint(r)) {
      AppendRune(out, r);
      continue;
    }
    switch (r) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r < ' ' || r == 0x7F) {
          out += "\\x";
          appendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          appendHex(out, r, 4);
        } else {
          out += "\\U";
          appendHex(out, r, 8);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace text
