#include <signal.h>
#include <sys/resource.h>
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

TEST(CheckFix, ThroughASymbolicLinkFixesTheFileItNames) {
  TempDir dir;
  const std::string real = dir.Write("real/x.cmd", "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n");
  const std::string link = dir.Join("link.cmd");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  EXPECT_EQ(testing::Run(check, {"-fix", link}).status, kExitOK);
  EXPECT_EQ(slurp(real), "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A write that fails half way (here a file size limit, which binds every
// user) leaves the original and no temporary file.
TEST(CheckFix, AFailedWriteLeavesTheOriginalAndNoTemporaryFile) {
  TempDir dir;
  const std::string original = "# " + std::string(200, 'c') + "\nF1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n";
  const std::string path = dir.Write("x.cmd", original);
  // Only the soft limit is lowered, so it can be put back; nothing else
  // writes meanwhile.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const rlimit small{64, saved.rlim_max};
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Ran r = testing::Run(check, {"-fix", path});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r.status, kExitProblems) << r.out;
  EXPECT_NE(r.out.find("x.cmd: "), std::string::npos) << r.out;
  EXPECT_EQ(slurp(path), original);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator{}), 1);
}

}  // namespace
}  // namespace orvtool
