#include "internal/text/quote.h"

#include <gtest/gtest.h>

#include <string_view>

namespace text {
namespace {

using std::string_view_literals::operator""sv;

struct quoteCase {
  std::string_view in;
  std::string_view want;
};

TEST(Quote, EscapesWhatIsNotPrintableAndKeepsTheRest) {
  const quoteCase cases[] = {
      {""sv, R"("")"sv},
      {"COM3"sv, R"("COM3")"sv},
      {"a\"b\\c'd`"sv, R"("a\"b\\c'd`")"sv},
      {"\a\b\f\n\r\t\v"sv, R"("\a\b\f\n\r\t\v")"sv},
      // Other control characters and DEL as two hex digits.
      {"\0\x01\x1b\x1f\x7f"sv, R"("\x00\x01\x1b\x1f\x7f")"sv},
      // Printable non-ASCII text stays as it is.
      {"é 日本 😀 µ"sv, R"("é 日本 😀 µ")"sv},
      {"\xEF\xBF\xBD"sv, "\"\xEF\xBF\xBD\""sv},  // a genuine U+FFFD is printable
      // Format, separator, private-use and C1 characters as \u or \U.
      {"\u00ad"sv, R"("\u00ad")"sv},
      {"\ufeff"sv, R"("\ufeff")"sv},
      {"\u00a0"sv, R"("\u00a0")"sv},
      {"\u2028"sv, R"("\u2028")"sv},
      {"\u200b"sv, R"("\u200b")"sv},
      {"\xC2\x85"sv, R"("\u0085")"sv},
      {"\ue000"sv, R"("\ue000")"sv},
      {"\U000E0001"sv, R"("\U000e0001")"sv},
      {"\U000F0000"sv, R"("\U000f0000")"sv},
      // Bytes that are not UTF-8, one escape each; decoding resumes after them.
      {"\xff"sv, R"("\xff")"sv},
      {"\xc3"sv, R"("\xc3")"sv},
      {"\xc3("sv, R"("\xc3(")"sv},
      {"\xc0\x80"sv, R"("\xc0\x80")"sv},                  // overlong NUL
      {"\xed\xa0\x80"sv, R"("\xed\xa0\x80")"sv},          // a surrogate
      {"\xf4\x90\x80\x80"sv, R"("\xf4\x90\x80\x80")"sv},  // past U+10FFFF
      {"a\xe6\x97z"sv, R"("a\xe6\x97z")"sv},              // truncated three-byte form
  };
  for (const quoteCase& c : cases) EXPECT_EQ(Quote(c.in), c.want) << "input " << Quote(c.in);
}

}  // namespace
}  // namespace text
