// What encoding a command file was saved in, and the file as plain UTF-8.
// Editors and shells on Windows save a byte-order mark or UTF-16; the
// loader reads bytes, so such a file must be recognised and converted before
// its lines mean anything. Line ends are kept as they are, so a line number
// in the converted text is the same line in the original.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errs.h"

namespace text {

enum class Encoding {
  kUTF8,             // no mark; ASCII is UTF-8 too
  kUTF8WithMark,     // EF BB BF first
  kUTF16LEWithMark,  // FF FE first
  kUTF16BEWithMark,  // FE FF first
  kUTF16LE,          // no mark, told by the NUL bytes of its ASCII characters
  kUTF16BE,
  kNotUnicode,  // neither UTF-8 nor UTF-16: a legacy code page
};

// For people: "UTF-16 LE with a byte-order mark".
std::string_view EncodingName(Encoding e);

// Where each byte of a converted text came from in the original.
class SourceMap {
 public:
  // The offset in the original of the character that holds converted byte
  // `offset`; the original's length for the converted text's end.
  std::size_t Original(std::size_t offset) const;

 private:
  friend struct Decoder;
  // Consecutive characters of the same widths share a run.
  struct run {
    std::size_t from, origin, width, originWidth;
  };
  std::vector<run> runs_;
  std::size_t end_ = 0, originEnd_ = 0;
};

struct Decoded {
  Encoding encoding = Encoding::kUTF8;
  // Plain UTF-8 without a mark when the bytes convert; otherwise (and for
  // kUTF8) the bytes unchanged, as the loader reads them.
  std::string text;
  // Why the bytes do not convert: broken UTF-16 (an odd length, a lone
  // surrogate) or a byte that is not UTF-8. Never set for kUTF8.
  errs::Error err;
  std::size_t errOffset = 0;  // in the original
  // Where err stands, counted from 1 in the text as far as it converts
  // (the column in bytes of UTF-8).
  std::size_t errLine = 0, errColumn = 0;
  SourceMap map;

  // The text is converted and differs from the bytes: what a fix writes.
  bool Converted() const { return !err && encoding != Encoding::kUTF8; }
};

Decoded Decode(std::string_view bytes);

}  // namespace text
