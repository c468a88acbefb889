/*
 * Checks the UTF-8 and Unicode helpers against tables of inputs with their expected results, and
 * by two sweeps, one over the scalar values and one over Latin-1. The tables share one convention:
 * an undecodable byte counts as a U+FFFD of size 1, so decoding moves on a single byte,
 * ValidUTF8Length counts 3 for it and TrimSpace stops there. Inputs are string_view literals,
 * which carry their length, so an embedded NUL counts as data.
 */
#include "internal/text/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace text {
namespace {

using std::string_view_literals::operator""sv;

// One input with the rune and byte count expected from it. The size matters beside the value: a
// real U+FFFD has size 3, an invalid byte 1 and empty input 0, all with the same value.
struct decodeCase {
  std::string_view in;
  char32_t value;
  std::size_t size;
};

// The valid rows sit on both sides of each change of length, such as 0x7FF in two bytes and 0x800
// in three, and of the surrogate gap. A sequence cut short has size 1 however much of it is there:
// E2 82 gives 1, not 2.
TEST(DecodeRune, AcceptsValidFormsAndRejectsTheRest) {
  const decodeCase cases[] = {
      {""sv, kRuneError, 0},
      {"\0"sv, 0, 1},
      {"A rest"sv, 'A', 1},
      {"\x7F"sv, 0x7F, 1},
      {"\xC2\x80"sv, 0x80, 2},
      {"\xC3\x83x"sv, 0xC3, 2},
      {"\xDF\xBF"sv, 0x7FF, 2},
      {"\xE0\xA0\x80"sv, 0x800, 3},
      {"\xED\x9F\xBF"sv, 0xD7FF, 3},
      {"\xEE\x80\x80"sv, 0xE000, 3},
      {"\xEF\xBF\xBD"sv, 0xFFFD, 3},  // a real U+FFFD is three bytes long
      {"\xEF\xBF\xBF"sv, 0xFFFF, 3},
      {"\xF0\x90\x80\x80"sv, 0x10000, 4},
      {"\xF4\x8F\xBF\xBF"sv, 0x10FFFF, 4},
      // Overlong forms.
      {"\xC0\x80"sv, kRuneError, 1},
      {"\xC1\xBF"sv, kRuneError, 1},
      {"\xE0\x9F\xBF"sv, kRuneError, 1},
      {"\xF0\x8F\xBF\xBF"sv, kRuneError, 1},
      // Surrogates and values past U+10FFFF.
      {"\xED\xA0\x80"sv, kRuneError, 1},
      {"\xED\xBF\xBF"sv, kRuneError, 1},
      {"\xF4\x90\x80\x80"sv, kRuneError, 1},
      {"\xF5\x80\x80\x80"sv, kRuneError, 1},
      {"\xFF"sv, kRuneError, 1},
      // Stray continuation, truncated and interrupted sequences.
      {"\x80"sv, kRuneError, 1},
      {"\xBF\x41"sv, kRuneError, 1},
      {"\xC3"sv, kRuneError, 1},
      {"\xE2\x82"sv, kRuneError, 1},
      {"\xF0\x9F\x98"sv, kRuneError, 1},
      {"\xE2\x41\x82"sv, kRuneError, 1},
      {"\xF0\x9F\x41\x80"sv, kRuneError, 1},
  };
  for (const auto& c : cases) {
    Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.value, c.value) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(r.size, c.size) << testing::PrintToString(std::string(c.in));
  }
}

// The rune must end exactly where the input ends. In 61 C3 83 83 the pair C3 83 is valid, but the
// last 83 belongs to no sequence, so the result is that one byte as an error.
TEST(DecodeLastRune, MirrorsDecodeRuneFromTheEnd) {
  const decodeCase cases[] = {
      {""sv, kRuneError, 0},
      {"ab"sv, 'b', 1},
      {"x\xC3\x83"sv, 0xC3, 2},
      {"\xE2\x80\xA8"sv, 0x2028, 3},
      {"a\xF0\x9F\x98\x80"sv, 0x1F600, 4},
      {"\x83"sv, kRuneError, 1},
      {"\xC3"sv, kRuneError, 1},
      {"a\xC3\x83\x83"sv, kRuneError, 1},         // one continuation too many
      {"\xF0\x9F\x98\x80\x80"sv, kRuneError, 1},  // five-byte tail
      {"\x80\x80\x80\x80\x80"sv, kRuneError, 1},
      {"\xED\xA0\x80"sv, kRuneError, 1},
      {"\xC0\x80"sv, kRuneError, 1},
  };
  for (const auto& c : cases) {
    Rune r = DecodeLastRune(c.in);
    EXPECT_EQ(r.value, c.value) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(r.size, c.size) << testing::PrintToString(std::string(c.in));
  }
}

TEST(AppendRune, RoundTripsEveryScalarValue) {
  std::string buf;
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    // Surrogates are encoded as U+FFFD, so they cannot come back as themselves.
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    buf.clear();
    AppendRune(buf, r);
    Rune d = DecodeRune(buf);
    // ASSERT ends the test at the first mismatch; with EXPECT, one defect could report over a
    // million values.
    ASSERT_EQ(d.value, r);
    ASSERT_EQ(d.size, buf.size());
    Rune back = DecodeLastRune(buf);
    ASSERT_EQ(back.value, r);
  }
}

TEST(AppendRune, EncodesBoundariesAndReplacesNonScalars) {
  const struct {
    char32_t in;
    std::string_view out;
  } cases[] = {
      {0x7F, "\x7F"sv},
      {0x80, "\xC2\x80"sv},
      {0x7FF, "\xDF\xBF"sv},
      {0x800, "\xE0\xA0\x80"sv},
      {0xFFFF, "\xEF\xBF\xBF"sv},
      {0x10000, "\xF0\x90\x80\x80"sv},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
      {0xD800, "\xEF\xBF\xBD"sv},
      {0xDFFF, "\xEF\xBF\xBD"sv},
      {0x110000, "\xEF\xBF\xBD"sv},
      {0xFFFFFFFF, "\xEF\xBF\xBD"sv},
  };
  for (const auto& c : cases) {
    std::string out = "p";  // appends, never overwrites
    AppendRune(out, c.in);
    EXPECT_EQ(out.front(), 'p');
    // substr(1) skips the 'p' checked above. The cast lets the value print as hex, since C++20
    // deletes narrow-stream output of char32_t.
    EXPECT_EQ(std::string_view(out).substr(1), c.out) << std::hex << static_cast<unsigned>(c.in);
  }
}

TEST(IsSpace, MatchesTheWhiteSpaceProperty) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t r : spaces) EXPECT_TRUE(IsSpace(r)) << std::hex << static_cast<unsigned>(r);
  // Look-alikes that are not white space: format characters, the byte-order
  // mark, separators of other kinds, and controls next to the spaces.
  const char32_t others[] = {0x00,   0x08,   0x0E,   0x1C,   0x1F,   0x21,    0x5F,    0x84,
                             0x86,   0x9F,   0xA1,   0x180E, 0x200B, 0x2060,  0xFEFF,  0xFFFD,
                             0x1FFF, 0x2027, 0x202A, 0x2030, 0x3001, 0x120A0, 0x110000};
  // 0x120A0 would pass as the space 0xA0 if a lookup kept just its low byte.
  for (char32_t r : others) EXPECT_FALSE(IsSpace(r)) << std::hex << static_cast<unsigned>(r);
}

// Whole runes go, not bytes: the tail E2 80 89 E1 9A 80 is two spaces, U+2009 and U+1680, and both
// disappear, while the blank inside "a b" stays.
TEST(TrimSpace, TrimsUnicodeSpaceButStopsAtInvalidBytes) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {""sv, ""sv},
      {" \t\r\n\v\f"sv, ""sv},
      {"  F1 D9\r"sv, "F1 D9"sv},
      {"\xC2\xA0"
       "a b\xE3\x80\x80"sv,
       "a b"sv},
      {"\xE2\x80\xA8\xC2\x85x\xE2\x80\x89\xE1\x9A\x80"sv, "x"sv},
      {"\xEF\xBB\xBF# c"sv, "\xEF\xBB\xBF# c"sv},  // a byte-order mark is no space
      {" \xFF "sv, "\xFF"sv},
      {" \xC2"sv, "\xC2"sv},                      // truncated sequence at the end
      {"\xA0 x"sv, "\xA0 x"sv},                   // a raw 0xA0 byte is invalid, not NBSP
      {" x \xC2\xA0\x80"sv, "x \xC2\xA0\x80"sv},  // NBSP bytes inside a longer invalid tail
      {"\xE2\x80\x8Bx"sv, "\xE2\x80\x8Bx"sv},     // zero width space is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.out) << testing::PrintToString(std::string(c.in));
  }
}

// Valid runes count their own length: F0 9F 98 80 80 is one four-byte rune and a stray byte, 4 + 3
// = 7, while the surrogate form ED A0 80 is three invalid bytes, 9.
TEST(ValidUTF8Length, CountsEachInvalidByteAsThreeBytes) {
  const struct {
    std::string_view in;
    std::size_t want;
  } cases[] = {
      {""sv, 0},
      {"F1D9"sv, 4},
      {"\xC3\x83"sv, 2},
      {"\xEF\xBF\xBD"sv, 3},
      {"\xFF"sv, 3},
      {"a\xC3"sv, 4},
      {"\xE2\x82"sv, 6},  // two invalid bytes, not one truncated rune
      {"\xED\xA0\x80"sv, 9},
      {"\xF0\x9F\x98\x80\x80"sv, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUTF8Length(c.in), c.want) << testing::PrintToString(std::string(c.in));
  }
}

TEST(IsPrint, LatinOneMatchesGraphicCharactersAndPlainSpace) {
  for (char32_t r = 0; r <= 0xFF; ++r) {
    // False for the controls below 0x20, for 0x7F to 0xA0, whose last is the no-break space, and
    // for 0xAD, the soft hyphen.
    bool want = (r >= 0x20 && r <= 0x7E) || (r >= 0xA1 && r <= 0xFF && r != 0xAD);
    EXPECT_EQ(IsPrint(r), want) << std::hex << static_cast<unsigned>(r);
  }
}

// Unassigned code points are not printable, so the answers depend on the Unicode version behind
// IsPrint: a table older than 15.0 would fail at 0x1F6DC.
TEST(IsPrint, FollowsGeneralCategoriesBeyondLatinOne) {
  const struct {
    char32_t r;
    bool want;
  } cases[] = {
      {0x0300, true},                       // combining mark
      {0x0378, false},                      // unassigned
      {0x0660, true},                       // Arabic-Indic digit
      {0x1680, false},                      // space separator other than U+0020
      {0x200B, false},                      // format
      {0x2028, false},                      // line separator
      {0x20AC, true},                       // currency symbol
      {0x3000, false},                      // ideographic space
      {0x4E00, true},                       // first of a ranged block
      {0x9FFF, true},                       // last of the same block
      {0xD800, false},                      // surrogate
      {0xE000, false},                      // private use
      {0xFEFF, false},                      // byte-order mark
      {0xFFFD, true},    {0xFFFE, false},   // noncharacter
      {0x1F600, true},   {0x1F6DC, true},   // added in Unicode 15.0
      {0x31350, true},   {0xE0001, false},  // language tag
      {0xE0100, true},                      // variation selector (mark)
      {0x10FFFD, false}, {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPrint(c.r), c.want) << std::hex << static_cast<unsigned>(c.r);
  }
}

}  // namespace
}  // namespace text
