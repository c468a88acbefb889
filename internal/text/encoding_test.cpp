/*
 * Drives Decode through tables of byte strings and checks what the Decoded result holds: the
 * encoding found, the UTF-8 text, the error with its offset, line and column, and the offset map.
 * UTF-16 input comes from UTF16, whose second argument picks little-endian (true) or big-endian
 * (false) order. kUnits feeds it and kText is the matching UTF-8 answer, so the two constants have
 * to change together. A successful decode must give text without its mark, while a failed one must
 * hand the input bytes back.
 */
#include "internal/text/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "internal/testsupport/utf16.h"

namespace text {
namespace {

using std::string_literals::operator""s;

using testsupport::UTF16;

// Holds characters of one, two, three and four UTF-8 bytes, both CRLF and bare LF line ends, and
// an empty line, so that offsets in bytes and in UTF-16 units drift apart along the text.
const std::string kText = "# bas\xC3\xA9 \xE4\xB8\x80 \xF0\x9F\x93\xA1\r\nF1 D9 06 01\n\nF1 D9 0A 04\r\n";
// The same text in UTF-16 units; U+1F4E1 takes two of them, a surrogate pair.
const std::u16string kUnits = u"# bas\u00E9 \u4E00 \U0001F4E1\r\nF1 D9 06 01\n\nF1 D9 0A 04\r\n";

TEST(Decode, RecognisesEachEncodingAndConvertsKeepingLineEndsAndComments) {
  const struct {
    const char* name;
    std::string bytes;
    Encoding want;
    std::string text;
  } cases[] = {
      {"plain", kText, Encoding::kUTF8, kText},
      {"ascii lf", "F1 D9\n", Encoding::kUTF8, "F1 D9\n"},
      {"empty", "", Encoding::kUTF8, ""},
      {"utf-8 mark", "\xEF\xBB\xBF" + kText, Encoding::kUTF8WithMark, kText},
      {"utf-8 mark only", "\xEF\xBB\xBF", Encoding::kUTF8WithMark, ""},
      {"le mark", "\xFF\xFE" + UTF16(kUnits, true), Encoding::kUTF16LEWithMark, kText},
      {"be mark", "\xFE\xFF" + UTF16(kUnits, false), Encoding::kUTF16BEWithMark, kText},
      {"le", UTF16(kUnits, true), Encoding::kUTF16LE, kText},
      {"be", UTF16(kUnits, false), Encoding::kUTF16BE, kText},
      {"le one line end", UTF16(u"\n", true), Encoding::kUTF16LE, "\n"},
      // U+4E00 has a NUL low byte: it looks like ASCII in the other order.
      {"be with chinese", UTF16(u"# \u4E00\u4E00\u4E00\nF1 D9\n", false), Encoding::kUTF16BE,
       "# \xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\nF1 D9\n"},
      {"le mark only", "\xFF\xFE", Encoding::kUTF16LEWithMark, ""},
      // A mark written twice goes with the first: the converted text has none.
      {"utf-8 mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF" + kText, Encoding::kUTF8WithMark, kText},
      {"le mark twice", "\xFF\xFE\xFF\xFE" + UTF16(kUnits, true), Encoding::kUTF16LEWithMark, kText},
      {"be mark thrice", "\xFE\xFF\xFE\xFF\xFE\xFF" + UTF16(kUnits, false), Encoding::kUTF16BEWithMark, kText},
      // A NUL inside UTF-8 does not make it UTF-16.
      {"stray nul", "AB\0\n"s, Encoding::kUTF8, "AB\0\n"s},
      {"nul characters kept", UTF16(u"A\0B\n"s, true), Encoding::kUTF16LE, "A\0B\n"s},
  };
  for (const auto& c : cases) {
    const Decoded d = Decode(c.bytes);
    EXPECT_EQ(d.encoding, c.want) << c.name << ": " << EncodingName(d.encoding);
    EXPECT_FALSE(d.err) << c.name << ": " << d.err.Message();
    EXPECT_EQ(d.text, c.text) << c.name;
    // Input that is UTF-8 without a mark already is the result. Removing a mark counts as
    // converting, even when nothing follows the mark and the text is empty.
    EXPECT_EQ(d.Converted(), c.want != Encoding::kUTF8) << c.name;
  }
}

// Offsets count bytes of the original input, mark included, while line and column start at 1 and
// leave the mark out. In "legacy after a mark" the bad byte follows three mark bytes, '#' and a
// space: offset 5, yet column 3.
TEST(Decode, ReportsWhatDoesNotConvertWithItsOffsetAndLeavesTheBytes) {
  const struct {
    const char* name;
    std::string bytes;
    Encoding want;
    std::size_t offset, line, column;
    std::string message;
  } cases[] = {
      {"legacy byte in a comment", "F1 D9\n# caf\xE9\nF1\n", Encoding::kNotUnicode, 11, 2, 6,
       "byte offset 11: byte 0xE9 is not UTF-8"},
      {"legacy after a mark", "\xEF\xBB\xBF# \x80\n", Encoding::kUTF8WithMark, 5, 1, 3,
       "byte offset 5: byte 0x80 is not UTF-8"},
      {"odd length", "\xFF\xFE" + UTF16(u"F1\n", true) + "F", Encoding::kUTF16LEWithMark, 8, 2, 1,
       "byte offset 8: an odd number of bytes, which UTF-16 cannot have"},
      {"odd length without mark", UTF16(u"F1 D9\r\n", false) + "\0"s, Encoding::kUTF16BE, 14, 2, 1,
       "byte offset 14: an odd number of bytes"},
      {"lone high surrogate", "\xFE\xFF" + UTF16(u"#\xD83D\n", false), Encoding::kUTF16BEWithMark, 4, 1, 2,
       "byte offset 4: a lone UTF-16 surrogate"},
      {"lone low surrogate", UTF16(u"F1\n#\xDC00\n", true), Encoding::kUTF16LE, 8, 2, 2, "a lone UTF-16 surrogate"},
      {"high surrogate at the end", "\xFF\xFE" + UTF16(u"#\xD83D", true), Encoding::kUTF16LEWithMark, 4, 1, 2,
       "a lone UTF-16 surrogate"},
  };
  for (const auto& c : cases) {
    const Decoded d = Decode(c.bytes);
    EXPECT_EQ(d.encoding, c.want) << c.name << ": " << EncodingName(d.encoding);
    // ASSERT ends the test here, since the checks below describe an error that has to exist first.
    ASSERT_TRUE(d.err) << c.name;
    // A substring search, so a row may give just the part of the message it cares about.
    EXPECT_NE(d.err.Message().find(c.message), std::string::npos) << c.name << ": " << d.err.Message();
    EXPECT_EQ(d.errOffset, c.offset) << c.name;
    EXPECT_EQ(d.errLine, c.line) << c.name;
    EXPECT_EQ(d.errColumn, c.column) << c.name;
    // On failure the text is the untouched input, including any mark, even where the encoding was
    // recognised.
    EXPECT_EQ(d.text, c.bytes) << c.name;
    EXPECT_FALSE(d.Converted()) << c.name;
  }
}

// Compares the complete wording, so rephrasing a name means changing it here too.
TEST(Decode, NamesEachEncodingForPeople) {
  EXPECT_EQ(EncodingName(Encoding::kUTF16LEWithMark), "UTF-16 LE with a byte-order mark");
  EXPECT_EQ(EncodingName(Encoding::kUTF16BE), "UTF-16 BE without a byte-order mark");
  EXPECT_EQ(EncodingName(Encoding::kUTF8WithMark), "UTF-8 with a byte-order mark");
  EXPECT_EQ(EncodingName(Encoding::kNotUnicode), "neither UTF-8 nor UTF-16 (a legacy code page)");
}

// Every converted byte leads back to its character in the original, on the
// same line: the original's line ends there are the converted text's.
TEST(Decode, MapsConvertedOffsetsBackToTheOriginalOnTheSameLine) {
  // unit is the size of one code unit in bytes and mark the number of mark bytes in front;
  // together they let the check below walk the original without using Decode.
  const struct {
    const char* name;
    std::string bytes;
    std::size_t unit, mark;
  } cases[] = {
      {"plain", kText, 1, 0},
      {"utf-8 mark", "\xEF\xBB\xBF" + kText, 1, 3},
      {"le mark", "\xFF\xFE" + UTF16(kUnits, true), 2, 2},
      {"be", UTF16(kUnits, false), 2, 0},
  };
  for (const auto& c : cases) {
    const Decoded d = Decode(c.bytes);
    ASSERT_FALSE(d.err) << c.name;
    for (std::size_t i = 0; i < d.text.size(); ++i) {
      const std::size_t o = d.map.Original(i);
      ASSERT_LT(o, c.bytes.size()) << c.name << " at " << i;
      // Lines: line feeds before, counted in the original's own units.
      std::size_t lines = 0;
      // Counts the units that end at or before o, so a line feed located at o itself belongs to
      // the line it closes and is not counted yet.
      for (std::size_t k = c.mark; k + c.unit <= o; k += c.unit) {
        // Accepts a UTF-16 line feed in either byte order (0A 00 or 00 0A), which is enough
        // because kUnits has no U+0A00 that could be mistaken for one.
        const bool lf = c.unit == 1 ? c.bytes[k] == '\n'
                                    : (c.bytes[k] == '\n' && c.bytes[k + 1] == 0) ||
                                          (c.bytes[k] == 0 && c.bytes[k + 1] == '\n');
        lines += lf;
      }
      EXPECT_EQ(lines,
                static_cast<std::size_t>(std::count(d.text.begin(), d.text.begin() + static_cast<long>(i), '\n')))
          << c.name << " at " << i;
    }
    // The position one past the end maps too, so the end of a range can be translated like its
    // start.
    EXPECT_EQ(d.map.Original(d.text.size()), c.bytes.size()) << c.name;
  }
  // The hex digits after the comment: "F1" of line 2.
  const Decoded d = Decode("\xFF\xFE" + UTF16(kUnits, true));
  // Byte 18 of the UTF-8 text but unit 13 of kUnits, so the expected original offset is 2 + 2 * 13
  // = 28.
  const std::size_t f1 = d.text.find("F1 D9 06");
  EXPECT_EQ(d.map.Original(f1), 2 + 2 * kUnits.find(u"F1 D9 06"));
  // Inside a character: the character's start.
  const std::size_t emoji = d.text.find("\xF0\x9F");
  // The character starts at byte 12 of the text and at unit 9 of kUnits; asking for byte 14 must
  // give 2 + 2 * 9 = 20.
  EXPECT_EQ(d.map.Original(emoji + 2), 2 + 2 * kUnits.find(u"\U0001F4E1"));
}

}  // namespace
}  // namespace text
