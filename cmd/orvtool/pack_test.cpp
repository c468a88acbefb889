#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/io_testhelp.h"

namespace orvtool {
namespace {

using testing::Ran;

Ran runPack(const std::vector<std::string>& args) { return testing::Run(CmdPack, args); }

TEST(Pack, FramesTheCommandLikeTheConfFiles) {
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
  Ran r = runPack({"06", "01", std::string(2 * 21837, 'A')});
  EXPECT_EQ(r.status, kExitOK) << r.err;
  EXPECT_EQ(r.out.size(), 65534u + 1);
  testing::TempDir dir;
  const std::string path = dir.Write("big.cmd", r.out);
  EXPECT_EQ(testing::Run(CmdCheck, {path}).status, kExitOK);

  for (const std::size_t bytes : {std::size_t{21838}, std::size_t{65535}}) {
    r = runPack({"06", "01", std::string(2 * bytes, 'A')});
    EXPECT_EQ(r.status, kExitUsage) << bytes;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the payload is " + std::to_string(bytes) + " bytes, more than 21837: its line would have " +
                         std::to_string(3 * (8 + bytes) - 1) + " characters, and orvello and check load command "
                         "lines of at most 65535"),
              std::string::npos)
        << r.err;
  }
  r = runPack({"-comment", std::string(65534, 'c'), "0A", "04"});
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_NE(r.err.find("a comment line would have 65536 characters"), std::string::npos) << r.err;
}

TEST(Pack, HelpGoesToStdoutWithTheExitStatuses) {
  Ran r = runPack({"-h"});
  EXPECT_EQ(r.status, kExitOK);
  EXPECT_NE(r.out.find("usage: orvtool pack [-comment TEXT] GROUP SUB [PAYLOAD...]"), std::string::npos);
  EXPECT_NE(r.out.find("2 usage error"), std::string::npos);
}

TEST(Options, DoubleDashEndsTheOptionsUnlessItIsAValue) {
  Ran r = runPack({"-comment", "--", "06", "01", "--", "-0"});
  EXPECT_EQ(r.status, kExitUsage);  // "-0" became a payload argument
  EXPECT_NE(r.err.find("\"-0\""), std::string::npos) << r.err;
  r = runPack({"-comment", "--", "06", "01"});
  EXPECT_EQ(r.out, "# --\nF1 D9 06 01 00 00 07 1B\n");
}

}  // namespace
}  // namespace orvtool
