#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/testio.h"

namespace orvtool {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::slurp;
using testing::TempDir;

TEST(CheckFix, KeepsTheFilesPermissions) {
  TempDir dir;
  const std::string path = dir.Write("x.cmd", "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(testing::Run(check, {"-fix", path}).status, kExitOK);
  EXPECT_EQ(slurp(path), "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(CheckFix, AFailedReplaceLeavesTheOriginal) {
  TempDir dir;
  const std::string path = dir.Write("x.cmd", "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n");
  // No temporary file can be created in a folder without write permission.
  fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(dir.Path().c_str(), W_OK) == 0) {
    fs::permissions(dir.Path(), fs::perms::owner_all);
    GTEST_SKIP() << "running with privileges that ignore folder permissions";
  }
  Ran r = testing::Run(check, {"-fix", path});
  fs::permissions(dir.Path(), fs::perms::owner_all);
  EXPECT_EQ(r.status, kExitProblems);
  EXPECT_EQ(slurp(path), "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n");
  EXPECT_NE(r.out.find("checksum is F4 FE, expected F4 FD"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orvtool
