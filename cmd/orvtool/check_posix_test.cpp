/*
 * Runs check -fix against real files and looks at what POSIX lets a replacement keep or break:
 * mode, owner, links, size limits, locks and leftover temporary files. The tests build a temporary
 * folder, bring the file into the state in question, run CmdCheck inside the test process and then
 * compare the file's bytes, the folder's entries and the printed text. Because the command shares
 * the process, limits, signal handlers and locks set by a test also bind the command. Such
 * settings and closed permissions are put back before the results are judged, so a failed
 * expectation does not leave them behind.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include <gtest/gtest.h>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/io_testhelp.h"

namespace orvtool {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::slurp;
using testing::TempDir;

// Mode 0640 differs from the 0600 that mkstemp gives and from the 0644 of a common umask, so
// finding it afterwards means it was carried over.
TEST(CheckFix, KeepsTheFilesPermissions) {
  TempDir dir;
  const std::string path = dir.Write("x.cmd", "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(testing::Run(CmdCheck, {"-fix", path}).status, kExitOK);
  EXPECT_EQ(slurp(path), "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(CheckFix, AFailedReplaceLeavesTheOriginal) {
  TempDir dir;
  const std::string path = dir.Write("x.cmd", "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n");
  // No temporary file can be created in a folder without write permission.
  fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  // Root can write in spite of the mode, so the replacement would succeed and the test would prove
  // nothing. The folder is opened again before the skip so that it can be cleaned up.
  if (::access(dir.Path().c_str(), W_OK) == 0) {
    fs::permissions(dir.Path(), fs::perms::owner_all);
    GTEST_SKIP() << "running with privileges that ignore folder permissions";
  }
  Ran r = testing::Run(CmdCheck, {"-fix", path});
  fs::permissions(dir.Path(), fs::perms::owner_all);
  EXPECT_EQ(r.status, kExitProblems);
  EXPECT_EQ(slurp(path), "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n");
  // The checksum is still told as a fault, because a diagnostic turns into a repair only after a
  // successful replacement.
  EXPECT_NE(r.out.find("checksum is F4 FE, expected F4 FD"), std::string::npos) << r.out;
}

TEST(CheckFix, ThroughASymbolicLinkFixesTheFileItNames) {
  TempDir dir;
  const std::string real = dir.Write("real/x.cmd", "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n");
  const std::string link = dir.Join("link.cmd");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  EXPECT_EQ(testing::Run(CmdCheck, {"-fix", link}).status, kExitOK);
  EXPECT_EQ(slurp(real), "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n");
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it. A replacement renamed over the
  // link would leave a regular file here and the wrong checksum in the real one.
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
  // SIGXFSZ ends the process by default. With the signal ignored, the write past the limit fails
  // with an error that the command can report.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Ran r = testing::Run(CmdCheck, {"-fix", path});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r.status, kExitProblems) << r.out;
  // Only the file name is asked for, since the rest of the line is the system's wording.
  EXPECT_NE(r.out.find("x.cmd: "), std::string::npos) << r.out;
  EXPECT_EQ(slurp(path), original);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator{}), 1);
}

// The two lines differ in the last checksum byte alone. The checksum follows ten bytes of three
// characters each, so its fault is told at column 31.
const std::string kBad = "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n";
const std::string kFixed = "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n";

// Uses EXPECT because ASSERT needs a function that returns void. If stat fails, the caller gets a
// zeroed struct and the test is already marked as failed.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The iterator skips the dot and dot-dot entries but does return other hidden names, so a leftover
// temporary file that starts with a dot is counted.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

// Root may change a file's owner, so only root sees a replacement that
// forgets to keep them; others cannot make a file of someone else's.
TEST(CheckFix, KeepsTheFilesOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
  TempDir dir;
  const std::string path = dir.Write("x.cmd", kBad);
  // Owner and group get different numbers, so a replacement that swapped the two would fail as
  // well.
  ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
  const Ran r = testing::Run(CmdCheck, {"-fix", path});
  EXPECT_EQ(r.status, kExitOK) << r.out;
  EXPECT_EQ(slurp(path), kFixed);
  const struct stat st = statOf(path);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
}

// Each refusal leaves the file byte for byte as it was, says why, and
// leaves no temporary file.
TEST(CheckFix, RefusesWhatAReplacementWouldHarm) {
  const struct {
    const char* name;
    // An ASSERT that fails in one of these lambdas leaves only the lambda; the test body goes on.
    std::function<void(const std::string& path, const TempDir& dir)> prepare;
    const char* says;
  } cases[] = {
      {"read-only", [](const std::string& p, const TempDir&) { ASSERT_EQ(::chmod(p.c_str(), 0444), 0); },
       "not fixed: the file is read-only (mode 0444)"},
      {"a second hard link",
       [](const std::string& p, const TempDir& d) { ASSERT_EQ(::link(p.c_str(), d.Join("other.cmd").c_str()), 0); },
       "not fixed: the file has 2 hard links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("x.cmd", kBad);
    c.prepare(path, dir);
    // Counted after prepare, because the second hard link is itself an entry in the folder.
    const std::size_t before = entries(dir.Path());
    const Ran r = testing::Run(CmdCheck, {"-fix", path});
    EXPECT_EQ(r.status, kExitProblems);
    EXPECT_NE(r.out.find(path + ": " + c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("checksum is F4 FE, expected F4 FD"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(path), kBad);
    EXPECT_EQ(entries(dir.Path()), before);
    ::chmod(path.c_str(), 0644);
  }
}

TEST(CheckFix, InPlaceFixesEveryNameOfAHardLinkedFile) {
  TempDir dir;
  const std::string path = dir.Write("x.cmd", "# keep\n" + kBad);
  const std::string other = dir.Join("other.cmd");
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  const ino_t inode = statOf(path).st_ino;
  const Ran r = testing::Run(CmdCheck, {"-fix", "-in-place", path});
  EXPECT_EQ(r.status, kExitOK) << r.out;
  // The fix is read back through the other name. A replacement would give the first name a new
  // file and leave the old bytes here.
  EXPECT_EQ(slurp(other), "# keep\n" + kFixed);
  // The same inode and a link count of 2 show that the file was written into and not exchanged.
  EXPECT_EQ(statOf(path).st_ino, inode);
  EXPECT_EQ(statOf(path).st_nlink, 2u);
  // Without -fix the flag has nothing to act on, and the run ends as a usage error.
  EXPECT_EQ(testing::Run(CmdCheck, {"-in-place", path}).status, kExitUsage);
}

// A killed run can leave its temporary file; the next run on that file
// removes it, unless a live run still holds it, and touches nothing else.
TEST(CheckFix, RemovesTheTemporaryFilesOfAKilledRun) {
  TempDir dir;
  const std::string path = dir.Write("x.cmd", kBad);
  // This name and the next have the six-character ending that counts as a temporary file of x.cmd.
  // The names in kept each miss the pattern: an ending of eight characters, another suffix,
  // another file's name.
  const std::string dead = dir.Write(".x.cmd.orvfix-Ab3dE9", "half");
  const std::string live = dir.Write(".x.cmd.orvfix-Zz0000", "busy");
  const std::string kept[] = {dir.Write(".x.cmd.orvfix-toolong7", "mine"), dir.Write(".x.cmd.backup", "mine"),
                              dir.Write(".y.cmd.orvfix-Ab3dE9", "another file's")};
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file description, so it also shuts out a second open of the
  // same file in this process. That lets the test play the live run itself.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const Ran r = testing::Run(CmdCheck, {"-fix", path});
  ::close(held);
  EXPECT_EQ(r.status, kExitOK) << r.out;
  EXPECT_EQ(slurp(path), kFixed);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  for (const std::string& k : kept) EXPECT_TRUE(fs::exists(k)) << k;
}

// The conversion and the checksum repair share one replacement: refused, it
// leaves the file as it was and both faults told.
TEST(CheckFix, ARefusedConversionLeavesTheChecksumAsWell) {
  TempDir dir;
  const std::string bytes = "\xEF\xBB\xBF" + kBad;
  const std::string path = dir.Write("x.cmd", bytes);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const Ran r = testing::Run(CmdCheck, {"-fix", path});
  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(r.status, kExitProblems);
  EXPECT_EQ(slurp(path), bytes);
  EXPECT_NE(r.out.find(path + ": not fixed: the file is read-only"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(path + ":1:1: the file is UTF-8 with a byte-order mark"), std::string::npos) << r.out;
  // The column is still 31 although the mark puts three bytes in front of the line, because
  // positions are those of the converted text.
  EXPECT_NE(r.out.find(path + ":1:31: checksum is F4 FE, expected F4 FD"), std::string::npos) << r.out;
  EXPECT_EQ(entries(dir.Path()), 1u);
}

// Faults, repairs and a refusal of several files, in text and in JSON: each
// file told in order, a refusal before the faults it leaves.
TEST(CheckFix, TellsEachFileInOrderInTextAndInJSON) {
  for (const bool asJSON : {false, true}) {
    SCOPED_TRACE(asJSON ? "JSON" : "text");
    TempDir dir;
    // The second line is an 8-byte packet with one byte too many. Its checksum starts at the
    // seventh byte, column 19, and the extra byte is at column 25. With two faults on the line the
    // checksum is left alone.
    const std::string a = dir.Write("a.cmd", kBad + "F1 D9 0A 04 00 00 0E 35 F1\n");
    const std::string m = dir.Join("missing.cmd");
    const std::string ro = dir.Write("ro.cmd", kBad);
    ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
    std::vector<std::string> args = {"-fix", a, m, ro};
    if (asJSON) args.insert(args.begin(), "-json");
    const Ran r = testing::Run(CmdCheck, args);
    ::chmod(ro.c_str(), 0644);
    EXPECT_EQ(r.status, kExitProblems);
    EXPECT_EQ(slurp(a), kFixed + "F1 D9 0A 04 00 00 0E 35 F1\n");
    const std::string missing = "open command file: open " + m + ": no such file or directory";
    const std::string readOnly = "not fixed: the file is read-only (mode 0444); make it writable to fix it";
    if (!asJSON) {
      // The 5 errors are two in the second line of a.cmd, one for the missing file, and the
      // refusal and the checksum of ro.cmd. The missing file adds no command, so 2 + 0 + 1 gives
      // 3.
      EXPECT_EQ(r.out, a + ":1: checksum F4 FE -> F4 FD\n" + a + ":2:19: checksum is 0E 35, expected 0E 34\n" + a +
                           ":2:25: 1 byte after the packet\n" + m + ": " + missing + "\n" + ro + ": " + readOnly +
                           "\n" + ro + ":1:31: checksum is F4 FE, expected F4 FD\n" +
                           "3 files, 3 commands, 5 errors\n");
      continue;
    }
    using nlohmann::json;
    // Line and column are passed as json so that nullptr can stand for a fault of the whole file.
    auto fault = [](const std::string& file, json line, json column, const std::string& message) {
      return json{{"file", file}, {"line", line}, {"column", column}, {"severity", "error"}, {"message", message}};
    };
    json checksumA = fault(a, 2, 19, "checksum is 0E 35, expected 0E 34");
    checksumA["expected"] = "0E 34";
    json checksumRO = fault(ro, 1, 31, "checksum is F4 FE, expected F4 FD");
    checksumRO["expected"] = "F4 FD";
    const json want = {
        {"files", 3},
        {"commands", 3},
        {"errors", 5},
        {"diagnostics",
         {checksumA, fault(a, 2, 25, "1 byte after the packet"), fault(m, nullptr, nullptr, missing),
          fault(ro, nullptr, nullptr, readOnly), checksumRO}},
        {"fixes", {{{"file", a}, {"line", 1}, {"column", 31}, {"from", "F4 FE"}, {"to", "F4 FD"}}}},
    };
    // Comparing parsed documents ignores key order and spacing, while the order inside the arrays
    // still counts.
    EXPECT_EQ(json::parse(r.out), want) << r.out;
  }
}

}  // namespace
}  // namespace orvtool
