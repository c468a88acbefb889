// The example command files: every command line must be a well-formed ALS
// packet, or a configuration run with them can never succeed.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cmd/orvello-rxsim/wire_testhelp.h"

namespace rxsim {
namespace {

namespace fs = std::filesystem;

// Returns -1 for a character that is no hex digit; the caller has to check for that before it
// combines two digits into a byte.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

TEST(ExampleCommandFiles, AreValidAlsPackets) {
  const fs::path conf = fs::path(ORVELLO_SOURCE_DIR) / "conf";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(conf)) {
    if (entry.path().extension() != ".cmd") continue;
    ++files;
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path());
    std::string line;
    int lineNo = 0, commands = 0;
    while (std::getline(in, line)) {
      ++lineNo;
      const std::string where = name + ":" + std::to_string(lineNo);
      if (lineNo == 1) {
        // Limited to position 0, rfind is a starts-with test and does not search the rest of the
        // line.
        EXPECT_EQ(line.rfind("# ", 0), 0u) << where << ": should say what the file configures";
      }
      if (line.empty() || line[0] == '#') continue;
      std::string hex;
      for (char c : line) {
        // Just these three separators are dropped, so "F1 D9_06" becomes "F1D906"; a trailing #
        // remark stays in and fails a check below.
        if (c != ' ' && c != '\t' && c != '_') hex += c;
      }
      ASSERT_EQ(hex.size() % 2, 0u) << where;
      Bytes bytes;
      for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        ASSERT_TRUE(hi >= 0 && lo >= 0) << where;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      }
      std::size_t used = 0;
      // Both checks are needed: the count rejects a line with two packets, and used rejects extra
      // bytes beside a single one.
      EXPECT_EQ(testwire::Als(bytes, &used).size(), 1u) << where;
      EXPECT_EQ(used, bytes.size()) << where << ": one packet per line, nothing after it";
      ++commands;
    }
    EXPECT_GT(commands, 0) << name;
  }
  // Without a minimum the test would pass on a folder in which the loop found no command file.
  EXPECT_GE(files, 3);
  for (const char* preset : {"config_base.cmd", "config_rover.cmd"}) {
    EXPECT_TRUE(fs::exists(conf / preset)) << preset;
  }
}

}  // namespace
}  // namespace rxsim
