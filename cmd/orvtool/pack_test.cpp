/*
 * Runs the pack command in process through runPack and compares its exit status, output and error
 * text with fixed expectations, then tests the functions that decide how lines join an existing
 * file. The command-line cases cover how arguments become a frame, which of them are refused, and
 * how long a line may get. The file cases write into a temporary folder and read the result back
 * through cmdfile::Load, which holds pack and the loader to one format.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/io_testhelp.h"
#include "cmd/orvtool/pack.h"
#include "internal/cmdfile/cmdfile.h"

namespace orvtool {
namespace {

using testing::Ran;

Ran runPack(const std::vector<std::string>& args) { return testing::Run(CmdPack, args); }

// A frame is F1 D9, group, sub, the payload length in two bytes (low byte first), the payload, and
// two sums modulo 256 over what stands between F1 D9 and the sums. For 0A 04 00 00 the first sum
// runs 0A, 0E, 0E, 0E; the second adds up those values, 0A, 18, 26, 34, so the line ends in 0E 34.
TEST(Pack, FramesTheCommandLikeTheConfFiles) {
  // Payload arguments are joined before their digits are paired: F8E and D0301 are both odd in
  // length but together give F8 ED 03 01. In the last case CR LF counts as one line end, an empty
  // line becomes a bare "#", and the empty text after the final line feed gives one more.
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"06", "01", "F8ED0301"}, "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n"},
      {{"0x06", "0X01", "f8 ed", "03_01"}, "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n"},
      {{"0A", "4"}, "F1 D9 0A 04 00 00 0E 34\n"},
      // One payload however the arguments split it.
      {{"06", "01", "F8E", "D0301"}, "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n"},
      // Options may follow the arguments.
      {{"05", "01", "0601", "-comment", "ack"}, "# ack\nF1 D9 05 01 02 00 06 01 0F 38\n"},
      {{"--comment=ack", "05", "01", "0601"}, "# ack\nF1 D9 05 01 02 00 06 01 0F 38\n"},
      // Every line of a comment is a comment line, never a command.
      {{"-comment", "a\nFF", "0A", "04"}, "# a\n# FF\nF1 D9 0A 04 00 00 0E 34\n"},
      {{"-comment", "a\r\n\nb\n", "0A", "04"}, "# a\n#\n# b\n#\nF1 D9 0A 04 00 00 0E 34\n"},
  };
  for (const auto& c : cases) {
    Ran r = runPack(c.args);
    EXPECT_EQ(r.status, kExitOK) << c.want << r.err;
    EXPECT_EQ(r.out, c.want);
  }
}

TEST(Pack, BadArgumentsAreUsageErrorsNamingTheArgument) {
  // A bad digit is reported with its own argument, an odd digit count with the whole payload,
  // hence "F8 E". 131070 digits make 65535 bytes, the most the two-byte length field can hold, and
  // "00" adds the one too many.
  const struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"06"}, "GROUP and SUB"},
      {{"6G", "01"}, "\"6G\""},
      {{"06", "100"}, "\"100\""},
      {{"06", "01", "F8E"}, "\"F8E\": hex string has odd length"},
      {{"06", "01", "F8", "0G"}, "\"0G\": invalid hex data"},
      {{"06", "01", "F8", "E"}, "\"F8 E\": hex string has odd length"},
      {{"06", "01", std::string(2 * 65535, 'A'), "00"}, "the payload is 65536 bytes, more than 65535"},
      {{"06", "01", "-x"}, "flag provided but not defined: -x"},
  };
  for (const auto& c : cases) {
    Ran r = runPack(c.args);
    EXPECT_EQ(r.status, kExitUsage) << c.named;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
}

// The longest line orvello's loader takes is 65535 bytes before the line feed.
TEST(Pack, RefusesAPayloadWhoseLineTheLoaderCouldNotRead) {
  // Each byte takes two digits and a space, less the last space: 8 frame bytes and 21837 payload
  // bytes make 3 * 21845 - 1 = 65534 characters. One byte more makes 65537, so no payload lands on
  // 65535 exactly.
  Ran r = runPack({"06", "01", std::string(2 * 21837, 'A')});
  EXPECT_EQ(r.status, kExitOK) << r.err;
  EXPECT_EQ(r.out.size(), 65534u + 1);
  testing::TempDir dir;
  const std::string path = dir.Write("big.cmd", r.out);
  EXPECT_EQ(testing::Run(CmdCheck, {path}).status, kExitOK);

  // 65535 bytes still fit the length field, so here it is the line limit that refuses them, with
  // its own message.
  for (const std::size_t bytes : {std::size_t{21838}, std::size_t{65535}}) {
    r = runPack({"06", "01", std::string(2 * bytes, 'A')});
    EXPECT_EQ(r.status, kExitUsage) << bytes;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the payload is " + std::to_string(bytes) + " bytes, more than 21837: its line would have " +
                         std::to_string(3 * (8 + bytes) - 1) +
                         " characters, and orvello and check load command "
                         "lines of at most 65535"),
              std::string::npos)
        << r.err;
  }
  // The "# " in front counts too: 65534 + 2 = 65536, one over the limit, though the command's own
  // line is short.
  r = runPack({"-comment", std::string(65534, 'c'), "0A", "04"});
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_NE(r.err.find("a comment line would have 65536 characters"), std::string::npos) << r.err;
}

// Found by fuzzing: each argument was handed to the option parser with all
// that followed it, so a payload written a byte per argument took time
// growing with the square of its length.
TEST(Pack, APayloadWrittenAByteAnArgumentIsTheSameLine) {
  std::vector<std::string> args = {"06", "01"};
  std::string joined;
  for (std::size_t i = 0; i < 21837; ++i) {
    // Writes the low byte of i as two digits: 31 gives "1F", and 256 starts again at "00".
    const char byte[] = {"0123456789ABCDEF"[i / 16 % 16], "0123456789ABCDEF"[i % 16], '\0'};
    args.push_back(byte);
    joined += byte;
  }
  // The option lands after 06, 01 and 998 payload bytes, so the bytes on both sides of it must
  // still join into one payload.
  args.insert(args.begin() + 1000, {"-comment", "one byte each"});
  const Ran r = runPack(args);
  EXPECT_EQ(r.status, kExitOK) << r.err;
  EXPECT_EQ(r.out, runPack({"-comment", "one byte each", "06", "01", joined}).out);
}

TEST(Pack, HelpGoesToStdoutWithTheExitStatuses) {
  Ran r = runPack({"-h"});
  EXPECT_EQ(r.status, kExitOK);
  EXPECT_NE(r.out.find("usage: orvtool pack [-comment TEXT] [-o FILE] GROUP SUB [PAYLOAD...]"), std::string::npos);
  EXPECT_NE(r.out.find("2 usage error"), std::string::npos);
}

TEST(Options, DoubleDashEndsTheOptionsUnlessItIsAValue) {
  // The first "--" is the value of -comment and the second ends the options. Without that second
  // one, "-0" would be looked up as a flag.
  Ran r = runPack({"-comment", "--", "06", "01", "--", "-0"});
  EXPECT_EQ(r.status, kExitUsage);  // "-0" became a payload argument
  EXPECT_NE(r.err.find("\"-0\""), std::string::npos) << r.err;
  r = runPack({"-comment", "--", "06", "01"});
  EXPECT_EQ(r.out, "# --\nF1 D9 06 01 00 00 07 1B\n");
}

}  // namespace
}  // namespace orvtool

namespace orvtool {
namespace {

using std::string_literals::operator""s;
using testing::Ran;

// Only the first line end counts, so in the mixed files the later, different one changes nothing;
// the platform matters only where there is no line end at all.
TEST(PackLineEnd, FollowsTheFileElseThePlatform) {
  const struct {
    std::string existing;
    Platform platform;
    std::string want;
  } cases[] = {
      {"", Platform::kLinux, "\n"},
      {"", Platform::kWindows, "\r\n"},
      {"# no line end yet", Platform::kLinux, "\n"},
      {"# no line end yet", Platform::kWindows, "\r\n"},
      {"F1 D9\nF1\r\n", Platform::kWindows, "\n"},
      {"F1 D9\r\nF1\n", Platform::kLinux, "\r\n"},
      {"\n", Platform::kWindows, "\n"},
      {"\r\n", Platform::kLinux, "\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LineEndFor(c.existing, c.platform), c.want)
        << "\"" << c.existing << "\" on " << (c.platform == Platform::kWindows ? "Windows" : "Linux");
  }
}

TEST(PackLineEnd, AddsOnALineOfItsOwnAndRefusesToMixEncodings) {
  const std::vector<std::string> lines = {"# c", "F1 D9"};
  // An existing "A" without a line end gets one first, or "# c" would join its line. The byte E9
  // followed by a line feed is not valid UTF-8, which marks the file as legacy; plain ASCII lines
  // may still be added to it. The s suffix keeps the zero bytes of the UTF-16 texts, where a plain
  // literal would stop at the first.
  const struct {
    std::string existing;
    std::vector<std::string> lines;
    std::string want, refused;
  } cases[] = {
      {"", lines, "# c\r\nF1 D9\r\n", ""},
      {"A\n", lines, "# c\nF1 D9\n", ""},
      {"A", lines, "\r\n# c\r\nF1 D9\r\n", ""},
      {"A\r\nB", lines, "\r\n# c\r\nF1 D9\r\n", ""},
      {"# caf\xE9\n", lines, "# c\nF1 D9\n", ""},
      {"# caf\xE9\n", {"# caf\xC3\xA9", "F1 D9"}, "", "legacy code page), and a comment that is not ASCII"},
      {"\xEF\xBB\xBF"
       "A\n",
       lines, "", "the file is UTF-8 with a byte-order mark, which orvello cannot read"},
      {"\xFF\xFE"
       "A\0\n\0"s,
       lines, "", "UTF-16 LE with a byte-order mark"},
      {"\0A\0\n"s, lines, "", "UTF-16 BE without a byte-order mark"},
  };
  for (const auto& c : cases) {
    // On refusal the bytes must be empty as well as the error set.
    auto [bytes, err] = AppendedLines(c.existing, c.lines, Platform::kWindows);
    EXPECT_EQ(bytes, c.want) << c.existing;
    if (c.refused.empty()) {
      EXPECT_FALSE(err) << c.existing << ": " << err.Message();
    } else {
      EXPECT_NE(err.Message().find(c.refused), std::string::npos) << err.Message();
    }
  }
}

// The file pack -o leaves behind loads in orvello with the command and the
// comment, whatever the file held before.
TEST(Pack, OutputFileGetsTheLinesWithItsOwnLineEndAndLoads) {
  const std::string nl(LineEndFor("", ThisPlatform()));
  // The crlf case keeps a bare pointer into this string, so it must outlive the table and stay
  // unchanged.
  const std::string conf = "# base\r\nF1 D9 0A 04 00 00 0E 34\r\n";
  const struct {
    const char* name;
    const char* existing;  // nullptr: no file yet
    std::string want;
    std::size_t commands;
  } cases[] = {
      {"new", nullptr, "# ack" + nl + "F1 D9 05 01 02 00 06 01 0F 38" + nl, 1},
      {"lf", "F1 D9 0A 04 00 00 0E 34\n", "F1 D9 0A 04 00 00 0E 34\n# ack\nF1 D9 05 01 02 00 06 01 0F 38\n", 2},
      {"crlf", conf.c_str(), conf + "# ack\r\nF1 D9 05 01 02 00 06 01 0F 38\r\n", 2},
      {"no final line end", "F1 D9 0A 04 00 00 0E 34",
       "F1 D9 0A 04 00 00 0E 34" + nl + "# ack" + nl + "F1 D9 05 01 02 00 06 01 0F 38" + nl, 2},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // For the case without a file only the path is formed, and pack has to create the file itself.
    const std::string path = c.existing ? dir.Write("my.cmd", c.existing) : (dir.Path() / "my.cmd").string();
    Ran r = runPack({"-o", path, "-comment", "ack", "05", "01", "0601"});
    EXPECT_EQ(r.status, kExitOK) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(testing::slurp(path), c.want) << c.name;

    std::ostringstream echo;
    auto [commands, err] = cmdfile::Load(path, echo);
    EXPECT_FALSE(err) << c.name << ": " << err.Message();
    // Stops the test on a wrong count, since back() on an empty list is undefined. Had the new
    // command joined an unfinished last line, the count would show it.
    ASSERT_EQ(commands.size(), c.commands) << c.name;
    EXPECT_EQ(commands.back(), (cmdfile::Command{0xF1, 0xD9, 0x05, 0x01, 0x02, 0x00, 0x06, 0x01, 0x0F, 0x38}))
        << c.name;
    EXPECT_NE(echo.str().find("ack"), std::string::npos) << c.name;
  }
}

TEST(Pack, OutputFileInUTF16IsLeftAloneWithAPointerToCheckFix) {
  testing::TempDir dir;
  // The length is given because the text holds zero bytes. The literal is split so that "F" is not
  // read as part of \xFE, nor "1" as part of the octal escape \0.
  const std::string utf16 = std::string(
      "\xFF\xFE"
      "F\0"
      "1\0\r\0\n\0",
      10);
  const std::string path = dir.Write("ps.cmd", utf16);
  Ran r = runPack({"-o", path, "0A", "04"});
  // The arguments are valid and the trouble is in the file, so the status is kExitProblems and not
  // kExitUsage.
  EXPECT_EQ(r.status, kExitProblems);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("orvtool pack: " + path + ": the file is UTF-16 LE with a byte-order mark"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("orvtool check -fix"), std::string::npos) << r.err;
  EXPECT_EQ(testing::slurp(path), utf16);

  // A missing folder is not created; opening the file fails and the error says so.
  r = runPack({"-o", (dir.Path() / "missing" / "x.cmd").string(), "0A", "04"});
  EXPECT_EQ(r.status, kExitProblems);
  EXPECT_NE(r.err.find("orvtool pack: open "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvtool
