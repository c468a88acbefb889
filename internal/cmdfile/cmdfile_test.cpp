#include "internal/cmdfile/cmdfile.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "internal/testsupport/systext.h"
#include "internal/testsupport/tempdir.h"

namespace cmdfile {
namespace {

using std::string_literals::operator""s;

struct outcome {
  Commands commands;
  std::string error;
  std::string echo;
};

outcome ParseText(const std::string& content) {
  std::istringstream in(content);
  std::ostringstream echo;
  auto [commands, err] = parse(in, echo);
  return {std::move(commands), err.Message(), echo.str()};
}

std::string Describe(const std::string& s) {
  return testing::PrintToString(s.size() > 80 ? s.substr(0, 80) + "..." : s);
}

struct parseCase {
  std::string input;
  Commands want;
  std::string error;
  std::string echo;
};

TEST(Parse, ContentGivesCommandsOrTheExactMessage) {
  const std::string bom = "\xEF\xBB\xBF";
  const parseCase cases[] = {
      {"# Base station setup\n\nf1d9 0601 0200 0101 0b34\n",
       {{0xF1, 0xD9, 0x06, 0x01, 0x02, 0x00, 0x01, 0x01, 0x0B, 0x34}},
       "",
       "Base station setup\n"},
      // Comments: only their trimmed text is echoed, and empty ones not at all.
      {"#\n#   \t\n  #  spaced out \t\r\n#x#\nF1D9\n", {{0xF1, 0xD9}}, "", "spaced out\nx#\n"},
      // Separators, case, carriage returns and a missing final line feed.
      {"F1D9\r\n06_01\r\nf1\td9\nF1 d9_0A", {{0xF1, 0xD9}, {0x06, 0x01}, {0xF1, 0xD9}, {0xF1, 0xD9, 0x0A}}, "", ""},
      // Unicode white space around a line is trimmed (ideographic space, NBSP, NEL).
      {"\xE3\x80\x80"
       "F1D9\xC2\xA0\n\xC2\x85"
       "0601\n",
       {{0xF1, 0xD9}, {0x06, 0x01}},
       "",
       ""},
      // Lines that hold only separators add nothing and are no error.
      {"____\n _ \nF1D9\n", {{0xF1, 0xD9}}, "", ""},
      {"F1 D9 06 0\n", {}, "line 1: hex string has odd length", ""},
      {"F1 D9 0G 00\n", {}, "line 1: invalid hex data: encoding/hex: invalid byte: U+0047 'G'", ""},
      {"F1-D9\n", {}, "line 1: hex string has odd length", ""},
      {"F1--D9\n", {}, "line 1: invalid hex data: encoding/hex: invalid byte: U+002D '-'", ""},
      {"F1#c\n", {}, "line 1: invalid hex data: encoding/hex: invalid byte: U+0023 '#'", ""},
      // The length test comes before the digit test.
      {"G\n", {}, "line 1: hex string has odd length", ""},
      {"GGG\n", {}, "line 1: hex string has odd length", ""},
      // The first bad byte in text order, also when it is the second of a pair.
      {"F1 DZ XX\n", {}, "line 1: invalid hex data: encoding/hex: invalid byte: U+005A 'Z'", ""},
      // Non-printable bytes are named by value only.
      {"F1\x07"
       "0\n",
       {},
       "line 1: invalid hex data: encoding/hex: invalid byte: U+0007",
       ""},
      {"F1\x7F"
       "0\n",
       {},
       "line 1: invalid hex data: encoding/hex: invalid byte: U+007F",
       ""},
      // Only blank, tab and "_" separate: other white space inside a line stays.
      {"F1\vD9\n", {}, "line 1: hex string has odd length", ""},
      {"F1\rD9\n", {}, "line 1: hex string has odd length", ""},
      {"F1\xE3\x80\x80"
       "D9\n",
       {},
       "line 1: hex string has odd length",
       ""},
      {"F1\xC2\xA0"
       "D9\n",
       {},
       "line 1: invalid hex data: encoding/hex: invalid byte: U+00C2 '\xC3\x82'",
       ""},
      // A non-ASCII character is named by the first byte of its UTF-8 form.
      {"F1\xC3\x83"
       "90\n",
       {},
       "line 1: invalid hex data: encoding/hex: invalid byte: U+00C3 '\xC3\x83'",
       ""},
      // Invalid UTF-8 counts, and is checked, as the three bytes of U+FFFD.
      {"F1\xFF\n", {}, "line 1: hex string has odd length", ""},
      {"F1\xFF"
       "9\n",
       {},
       "line 1: invalid hex data: encoding/hex: invalid byte: U+00EF '\xC3\xAF'",
       ""},
      {"F1\xC3\n", {}, "line 1: hex string has odd length", ""},
      // A byte-order mark is neither white space nor a separator.
      {bom + "F1D9\n", {}, "line 1: hex string has odd length", ""},
      {bom + "#hi\n", {}, "line 1: invalid hex data: encoding/hex: invalid byte: U+00EF '\xC3\xAF'", ""},
      // Line numbers count blank and comment lines; comments before the
      // failing line stay printed, later ones are not read.
      {"# first\n\nF1D9\n\r\n  \n F1 ZZ\n# after\n",
       {},
       "line 6: invalid hex data: encoding/hex: invalid byte: U+005A 'Z'",
       "first\n"},
      {"", {}, "command file contains no commands", ""},
      {"\n\n\r\n", {}, "command file contains no commands", ""},
      {"# one\n\n   \n#two\n___\n", {}, "command file contains no commands", "one\ntwo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.input));
    outcome got = ParseText(c.input);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.commands, c.want);
    EXPECT_EQ(got.echo, c.echo);
  }
}

TEST(Parse, LineLengthLimitCountsBytesBeforeTheLineFeed) {
  const std::string line65535 = std::string(65534, 'a') + " ";
  const std::string line65536 = std::string(65536, 'a');
  const Command big(32767, 0xAA);
  const std::string tooLong = "scan command file: bufio.Scanner: token too long";
  const parseCase cases[] = {
      {line65535 + "\n", {big}, "", ""},
      {line65535, {big}, "", ""},
      // A carriage return before the line feed counts towards the limit.
      {std::string(65534, 'a') + "\r\n", {big}, "", ""},
      // Short lines around a long one make the reader shift its buffer.
      {"F1D9\n" + line65535 + "\n0601\n", {{0xF1, 0xD9}, big, {0x06, 0x01}}, "", ""},
      {"# hi\n" + line65536 + "\nF1D9\n", {}, tooLong, "hi\n"},
      {line65536, {}, tooLong, ""},
      {std::string(65535, 'a') + "\r\n", {}, tooLong, ""},
      {"F1D9\n" + std::string(200000, '#'), {}, tooLong, ""},
      // Two lines that together exceed the buffer are fine on their own.
      {std::string(65534, 'a') + "\n" + std::string(65534, 'a') + "\n", {big, big}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.input) + " of " + std::to_string(c.input.size()) + " bytes");
    outcome got = ParseText(c.input);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.commands, c.want);
    EXPECT_EQ(got.echo, c.echo);
  }
}

TEST(Parse, ManyLinesAcrossBufferRefills) {
  std::string content;
  Commands want;
  for (int i = 0; i < 30000; ++i) {
    const auto b = static_cast<std::uint8_t>(i);
    content += "F1 " + std::string(1, "0123456789ABCDEF"[b >> 4]) + "0123456789abcdef"[b & 15] + "\r\n";
    want.push_back({0xF1, b});
  }
  outcome got = ParseText(content);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.commands, want);
}

// A stream whose source fails after handing out its first chunk.
class failingBuf : public std::streambuf {
 public:
  explicit failingBuf(std::string first) : first_(std::move(first)) {}

 protected:
  int_type underflow() override {
    if (served_) throw std::runtime_error("device gone");
    served_ = true;
    setg(first_.data(), first_.data(), first_.data() + first_.size());
    return traits_type::to_int_type(first_[0]);
  }

 private:
  std::string first_;
  bool served_ = false;
};

TEST(Parse, ReadFailureIsReportedAndDiscardsCommands) {
  failingBuf buf("F1D9\n0601\n");
  std::istream in(&buf);
  std::ostringstream echo;
  auto [commands, err] = parse(in, echo);
  EXPECT_EQ(err.Message(), "scan command file: read failed");
  EXPECT_TRUE(commands.empty());
}

TEST(Parse, ArbitraryContentNeverBreaksTheContract) {
  // Pieces that reach every branch: digits, separators, comments, line ends,
  // non-digits, Unicode spaces, valid and broken UTF-8, a byte-order mark.
  const std::string pieces[] = {"0",
                                "9",
                                "a",
                                "F",
                                "G",
                                " ",
                                "\t",
                                "_",
                                "#",
                                "\n",
                                "\r\n",
                                "\r",
                                "\v",
                                "-",
                                "\x07",
                                "\xC3\x83",
                                "\xE3\x80\x80",
                                "\xC2\xA0",
                                "\xFF",
                                "\xC3",
                                "\xED\xA0\x80",
                                "\xEF\xBB\xBF",
                                "\xF0\x9F\x98\x80"};
  const std::regex message(
      "line [1-9][0-9]*: (hex string has odd length|invalid hex data: encoding/hex: invalid byte: "
      "U\\+00[0-9A-F]{2}( '.+')?)|command file contains no commands");
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> len(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string content;
    for (int n = len(rng); n > 0; --n) content += pieces[pick(rng)];
    SCOPED_TRACE(Describe(content));
    outcome got = ParseText(content);
    if (got.error.empty()) {
      ASSERT_FALSE(got.commands.empty());
      for (const auto& cmd : got.commands) ASSERT_FALSE(cmd.empty());
    } else {
      ASSERT_TRUE(got.commands.empty());
      ASSERT_TRUE(std::regex_match(got.error, message)) << got.error;
    }
  }
}

TEST(DecodeHexLine, ConvertsOneTrimmedLine) {
  auto [cmd, err] = decodeHexLine("B5 62_0a\t04");
  EXPECT_FALSE(err);
  EXPECT_EQ(cmd, (Command{0xB5, 0x62, 0x0A, 0x04}));

  auto [none, noErr] = decodeHexLine("_ _");
  EXPECT_FALSE(noErr);
  EXPECT_TRUE(none.empty());

  // The hex decoder's text is the cause of the invalid-data error.
  auto [bad, badErr] = decodeHexLine("0x12");
  EXPECT_TRUE(bad.empty());
  EXPECT_EQ(badErr.Message(), "invalid hex data: encoding/hex: invalid byte: U+0078 'x'");
  EXPECT_EQ(badErr.Cause().Message(), "encoding/hex: invalid byte: U+0078 'x'");
}

class LoadTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) { return dir_.Write(name, content); }
  testsupport::TempDir dir_{"orvello-cmdfile"};
};

TEST_F(LoadTest, ReadsCommandsAndEchoesComments) {
  const std::string path = Write("config_base.cmd", "# Base station setup\r\nF1D9 0601\r\n\r\nf1d9_0602\r\n");
  std::ostringstream echo;
  auto [commands, err] = Load(path, echo);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(commands, (Commands{{0xF1, 0xD9, 0x06, 0x01}, {0xF1, 0xD9, 0x06, 0x02}}));
  EXPECT_EQ(echo.str(), "Base station setup\n");
}

TEST_F(LoadTest, ReportsFaultsOfTheFileAndItsContent) {
  const std::string missing = dir_.Join("absent.cmd");
  const std::string bad = Write("bad.cmd", "# about to fail\nF1D9\nF1 D9 0G 00\n");
  const std::string dir = dir_.Str();
#ifdef _WIN32
  // A folder opens but cannot be read; Windows and Wine word that
  // differently, so only the part before the system's text is fixed.
  const std::string dirError = "scan command file: read " + dir + ": ";
  const bool dirErrorIsPrefix = true;
#else
  const std::string dirError = "scan command file: read " + dir + ": is a directory";
  const bool dirErrorIsPrefix = false;
#endif
  const struct {
    std::string path;
    std::string error;
    std::string echo;
    bool prefix = false;
  } cases[] = {
      {missing, "open command file: open " + missing + ": " + testsupport::NoSuchFileText(), ""},
      {dir, dirError, "", dirErrorIsPrefix},
      {bad, "line 3: invalid hex data: encoding/hex: invalid byte: U+0047 'G'", "about to fail\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::ostringstream echo;
    auto [commands, err] = Load(c.path, echo);
    if (c.prefix) {
      EXPECT_EQ(err.Message().substr(0, c.error.size()), c.error) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.error);
    }
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(echo.str(), c.echo);
  }
}

TEST(DecodeHexLine, RefusalsCarryTheirFault) {
  struct Case {
    const char* line;
    Fault fault;
  };
  // "0x1" is refused for its length before its digits are looked at.
  const Case cases[] = {
      {"F1 D9 0", Fault::kOddHexLength}, {"0x1", Fault::kOddHexLength},           {"0x12", Fault::kInvalidHexByte},
      {"F1 G9", Fault::kInvalidHexByte}, {"F1 \xff\xff", Fault::kInvalidHexByte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto [cmd, err] = decodeHexLine(c.line);
    ASSERT_TRUE(err);
    const Fault other = c.fault == Fault::kOddHexLength ? Fault::kInvalidHexByte : Fault::kOddHexLength;
    EXPECT_TRUE(errs::Error::Wrap("line 3", err).Is(c.fault));
    EXPECT_FALSE(err.Is(other));
  }
}

}  // namespace
}  // namespace cmdfile
