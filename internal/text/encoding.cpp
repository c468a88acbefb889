#include "internal/text/encoding.h"

#include <algorithm>

#include "internal/text/format.h"
#include "internal/text/unicode.h"

namespace text {

std::string_view EncodingName(Encoding e) {
  switch (e) {
    case Encoding::kUTF8:
      return "UTF-8";
    case Encoding::kUTF8WithMark:
      return "UTF-8 with a byte-order mark";
    case Encoding::kUTF16LEWithMark:
      return "UTF-16 LE with a byte-order mark";
    case Encoding::kUTF16BEWithMark:
      return "UTF-16 BE with a byte-order mark";
    case Encoding::kUTF16LE:
      return "UTF-16 LE without a byte-order mark";
    case Encoding::kUTF16BE:
      return "UTF-16 BE without a byte-order mark";
    case Encoding::kNotUnicode:
      return "neither UTF-8 nor UTF-16 (a legacy code page)";
  }
  return "unknown";
}

std::size_t SourceMap::Original(std::size_t offset) const {
  if (offset >= end_) return originEnd_;
  // The last run that starts at or before offset.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), offset,
                             [](std::size_t v, const run& r) { return v < r.from; });
  const run& r = *(it - 1);
  return r.origin + (offset - r.from) / r.width * r.originWidth;
}

struct Decoder {
  Decoded d;

  void add(std::size_t origin, std::size_t width, std::size_t originWidth) {
    auto& runs = d.map.runs_;
    if (runs.empty() || runs.back().width != width || runs.back().originWidth != originWidth) {
      runs.push_back({d.map.end_, origin, width, originWidth});
    }
    d.map.end_ += width;
    d.map.originEnd_ = origin + originWidth;
  }

  void fail(std::string_view bytes, std::size_t offset, std::string why) {
    d.err = errs::Error::New(Sprintf("byte offset %zu: ", offset) + why);
    d.errOffset = offset;
    const std::size_t nl = d.text.rfind('\n');
    d.errLine = static_cast<std::size_t>(std::count(d.text.begin(), d.text.end(), '\n')) + 1;
    d.errColumn = d.text.size() - (nl == std::string::npos ? 0 : nl + 1) + 1;
    d.text.assign(bytes);
    d.map = SourceMap();
    d.map.runs_.push_back({0, 0, 1, 1});
    d.map.end_ = d.map.originEnd_ = bytes.size();
  }

  // UTF-8 from `start` on; a mark before it is dropped.
  void utf8(std::string_view bytes, std::size_t start) {
    for (std::size_t i = start; i < bytes.size();) {
      const Rune r = DecodeRune(bytes.substr(i));
      if (r.value == kRuneError && r.size == 1) {
        if (d.encoding == Encoding::kUTF8) d.encoding = Encoding::kNotUnicode;
        fail(bytes, i,
             Sprintf("byte 0x%02X is not UTF-8", static_cast<unsigned>(static_cast<unsigned char>(bytes[i]))));
        return;
      }
      d.text.append(bytes.substr(i, r.size));
      for (std::size_t k = 0; k < r.size; ++k) add(i + k, 1, 1);
      i += r.size;
    }
  }

  void utf16(std::string_view bytes, std::size_t start, bool little) {
    auto unit = [&](std::size_t i) {
      const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      return static_cast<char32_t>(little ? a | (b << 8) : (a << 8) | b);
    };
    std::size_t i = start;
    for (; i + 1 < bytes.size();) {
      char32_t c = unit(i);
      std::size_t width = 2;
      if (c >= 0xDC00 && c <= 0xDFFF) return fail(bytes, i, "a lone UTF-16 surrogate");
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (i + 3 >= bytes.size()) return fail(bytes, i, "a lone UTF-16 surrogate");
        const char32_t low = unit(i + 2);
        if (low < 0xDC00 || low > 0xDFFF) return fail(bytes, i, "a lone UTF-16 surrogate");
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        width = 4;
      }
      const std::size_t before = d.text.size();
      AppendRune(d.text, c);
      add(i, d.text.size() - before, width);
      i += width;
    }
    if (i < bytes.size()) fail(bytes, i, "an odd number of bytes, which UTF-16 cannot have");
  }
};

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// UTF-16 without a mark is told by its ASCII characters, whose other byte is
// NUL: more than half of the code units look so in one byte order. The two
// orders' counts cannot both pass, and UTF-8 text (which has no NUL bytes
// but by accident) never does.
Encoding withoutMark(std::string_view b) {
  const std::size_t units = b.size() / 2;
  std::size_t le = 0, be = 0;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const auto x = static_cast<unsigned char>(b[i]), y = static_cast<unsigned char>(b[i + 1]);
    if (y == 0 && x != 0 && x < 0x80) ++le;
    if (x == 0 && y != 0 && y < 0x80) ++be;
  }
  if (2 * le > units) return Encoding::kUTF16LE;
  if (2 * be > units) return Encoding::kUTF16BE;
  return Encoding::kUTF8;
}

// Where the text starts after a mark and any repeats of it: an editor that
// adds its own mark to a file that has one writes it twice, and a repeat
// kept would give a converted text that starts with a mark again.
std::size_t afterMarks(std::string_view bytes, std::string_view mark) {
  std::size_t at = 0;
  while (startsWith(bytes.substr(at), mark)) at += mark.size();
  return at;
}

}  // namespace

Decoded Decode(std::string_view bytes) {
  Decoder dec;
  Decoded& d = dec.d;
  if (startsWith(bytes, "\xEF\xBB\xBF")) {
    d.encoding = Encoding::kUTF8WithMark;
    dec.utf8(bytes, afterMarks(bytes, "\xEF\xBB\xBF"));
  } else if (startsWith(bytes, "\xFF\xFE")) {
    d.encoding = Encoding::kUTF16LEWithMark;
    dec.utf16(bytes, afterMarks(bytes, "\xFF\xFE"), true);
  } else if (startsWith(bytes, "\xFE\xFF")) {
    d.encoding = Encoding::kUTF16BEWithMark;
    dec.utf16(bytes, afterMarks(bytes, "\xFE\xFF"), false);
  } else if (bytes.find('\0') != std::string_view::npos && withoutMark(bytes) != Encoding::kUTF8) {
    d.encoding = withoutMark(bytes);
    dec.utf16(bytes, 0, d.encoding == Encoding::kUTF16LE);
  } else {
    dec.utf8(bytes, 0);
  }
  return std::move(d);
}

}  // namespace text
