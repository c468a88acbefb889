// Test support: command files as Windows tools save them. The fixtures come
// from this encoder of their own, a second opinion on the product's
// conversion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The UTF-16 bytes of units, code unit by code unit, in either byte order.
inline std::string UTF16(std::u16string_view units, bool little) {
  std::string out;
  for (char16_t u : units) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// s with CR LF for each LF.
template <typename S>
S WithCRLF(S s) {
  S out;
  for (auto c : s) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// A comment that is not ASCII, a good command and a wrong checksum on line 3
// (its first digit at column 31), as UTF-16 code units and as UTF-8.
inline const std::u16string kCommandsUnits =
    u"# base \u00E9t\u00E9 \u2192 port 1\n\tF1 D9 0A 04 00 00 0E 34\nF1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n";
inline const std::string kCommandsUTF8 =
    "# base \xC3\xA9t\xC3\xA9 \xE2\x86\x92 port 1\n\tF1 D9 0A 04 00 00 0E 34\nF1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n";

struct SavedAs {
  const char* name;  // the encoding's name as check gives it
  std::string bytes;
  std::string plain;  // the same text in UTF-8 without a mark
};

// The commands above saved in each way a Windows tool saves them, with LF
// and with CR LF line ends.
inline std::vector<SavedAs> WindowsFiles() {
  std::vector<SavedAs> out;
  for (const bool crlf : {false, true}) {
    const std::u16string u = crlf ? WithCRLF(kCommandsUnits) : kCommandsUnits;
    const std::string plain = crlf ? WithCRLF(kCommandsUTF8) : kCommandsUTF8;
    out.push_back({"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + plain, plain});
    out.push_back({"UTF-16 LE with a byte-order mark", "\xFF\xFE" + UTF16(u, true), plain});
    out.push_back({"UTF-16 BE with a byte-order mark", "\xFE\xFF" + UTF16(u, false), plain});
    out.push_back({"UTF-16 LE without a byte-order mark", UTF16(u, true), plain});
    out.push_back({"UTF-16 BE without a byte-order mark", UTF16(u, false), plain});
  }
  return out;
}

}  // namespace testsupport
