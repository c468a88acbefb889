// File names that are not UTF-8: a POSIX file system keeps them as bytes,
// while Windows names are UTF-16 and cannot hold them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/io_testhelp.h"

namespace orvtool {
namespace {

TEST(JsonOutput, AFileNameThatIsNotUtf8ReachesTheJsonWithReplacementCharacters) {
  // The bytes FF and FE occur nowhere in valid UTF-8; the second string is U+FFFD encoded in
  // UTF-8.
  const std::string bad = "\xff\xfe", replaced = "\xef\xbf\xbd";
  testing::TempDir dir("orvtool_json_names");
  struct Case {
    const char* command;
    CommandFn run;
    std::string file;
    std::vector<std::string> pointers;
  };
  // Neither file exists, so each command puts the name into its output twice, once as the file and
  // once inside the error text. Both places are checked.
  const Case cases[] = {
      {"scan", CmdScan, dir.Join("missing" + bad + ".rtcm"), {"/files/0/file", "/files/0/error"}},
      {"check", CmdCheck, dir.Join("missing" + bad + ".cmd"), {"/diagnostics/0/file", "/diagnostics/0/message"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = testing::Run(c.run, {"-json", c.file}).out;
    // With exceptions off, text that does not parse gives a discarded value, so the assertion can
    // show the output instead of the test ending in a throw.
    const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << out;
    for (const std::string& pointer : c.pointers) {
      SCOPED_TRACE(pointer);
      const nlohmann::json::json_pointer ptr(pointer);
      // Checked before the lookup below, because a const document must not be indexed by a path it
      // does not have.
      ASSERT_TRUE(j.contains(ptr)) << out;
      const std::string got = j[ptr].get<std::string>();
      EXPECT_NE(got.find(replaced), std::string::npos) << got;
      EXPECT_EQ(got.find(bad), std::string::npos) << got;
    }
  }
}

}  // namespace
}  // namespace orvtool
