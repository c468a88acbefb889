#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "internal/cmdfile/cmdfile.h"
#include "internal/testsupport/systext.h"
#include "internal/testsupport/tempdir.h"

namespace cmdfile {
namespace {

// A name outside every ANSI code page at once (Chinese and Greek), so that a
// narrow open could not reach it whatever the system's code page.
TEST(LoadByName, OpensUtf8NamesBeyondTheCodePage) {
  testsupport::TempDir dir("orvello-cmdfile-names");
  const std::string file = dir.Write("\xe5\x9f\xba\xe5\x87\x86\xe7\xab\x99-\xce\xa9.cmd", "# base\nF1D9 0601\n");
  ASSERT_TRUE(std::filesystem::exists(testsupport::PathOf(file)));

  std::ostringstream echo;
  auto [commands, err] = Load(file, echo);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(commands, (Commands{{0xF1, 0xD9, 0x06, 0x01}}));
  EXPECT_EQ(echo.str(), "base\n");

  const std::string missing = dir.Join("\xe6\x97\xa0.cmd");
  auto [none, missingErr] = Load(missing, echo);
  EXPECT_TRUE(none.empty());
  // The system's own text, as for every file the operator names.
  EXPECT_EQ(missingErr.Message(), "open command file: open " + missing + ": " + testsupport::NoSuchFileText());
}

}  // namespace
}  // namespace cmdfile
