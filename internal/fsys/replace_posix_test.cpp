/*
 * Runs the POSIX file replacement on real files in temporary folders and checks modes, owners,
 * contents, faults and message texts. Cases about what another user may do need root: they prepare
 * files as root, make the call in a forked child that has given up its rights, and look at the
 * result back in the parent. Several cases also count the folder's entries afterwards, which shows
 * whether a temporary file was left behind.
 */
#include "internal/fsys/replace.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace fsys {
namespace {

namespace fs = std::filesystem;

// The two texts are 36 characters long and differ only at offset 34, E against D, so the pair also
// suits an in-place write, which refuses another length.
const std::string kBad = "F1 D9 06 01 04 00 F8 ED 03 01 F4 FE\n";
const std::string kFixed = "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD\n";

// A stat that fails marks the test as failed but does not stop it. The return type needs the word
// struct, because the function stat hides the type of the same name.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Counts one level only, but hidden names too, so a forgotten temporary file would raise the
// number.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

TEST(WriteFileAtomically, ANewFileTakesTheUmaskAnOldOneKeepsItsMode) {
  testsupport::TempDir dir;
  const std::string path = (dir.Path() / "report.json").string();
  // The umask belongs to the whole process, so it is put back right after the call, before an
  // assertion can leave the test. The mode expected below is 0666 & ~027 = 0640, not the 0600 that
  // mkstemp gives.
  const mode_t was = ::umask(027);
  const errs::Error err = WriteFileAtomically(path, "{}\n");
  ::umask(was);
  ASSERT_FALSE(err) << err.Message();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Neither mkstemp nor a usual umask yields 0604, so finding it again means it was copied from
  // the old file.
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_FALSE(WriteFileAtomically(path, "[]\n"));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(testsupport::ReadText(path), "[]\n");
}

constexpr unsigned kOther = 65534;

// Runs `body` in a child process as user and group kOther; its result is the
// child's exit status (0 when it held), 3 when the switch failed.
int asOtherUser(const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const gid_t groups[] = {kOther};
    // The order matters: groups, then group, then user, for once the user is no longer root the
    // process may not change its groups. The child leaves through _exit, so it does not run the
    // exit handlers or flush the buffers it inherited from the test program.
    if (::setgroups(1, groups) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(3);
    ::_exit(body() ? 0 : 1);
  }
  int raw = 0;
  // A child ended by a signal has no exit status and gives -1, which no caller takes for success.
  if (::waitpid(child, &raw, 0) != child || !WIFEXITED(raw)) return -1;
  return WEXITSTATUS(raw);
}

// Someone who may write another user's file (through its group) cannot give
// a new file that owner: the fix is refused rather than taking the file over.
TEST(ReplaceContent, RefusesWhenTheOwnerCannotBeKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testsupport::TempDir dir;
  // The folder is open to everyone, so the child can create the temporary file there and gets as
  // far as the change of owner.
  fs::permissions(dir.Path(), fs::perms::all);
  const std::string path = dir.Write("x.cmd", kBad);
  // Owner root and group kOther with mode 0664 let the child pass the write check through the
  // group. Its temporary file belongs to uid 65534, and giving that to uid 0 is what the system
  // denies.
  ASSERT_EQ(::chown(path.c_str(), 0, kOther), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  EXPECT_EQ(asOtherUser([&] {
              const errs::Error err = ReplaceContent(path, kBad, kFixed, ReplaceMode{});
              return err.Is(Fault::kOwnerNotKept) &&
                     err.Message().find("could not keep the owner and group (uid 0, gid 65534)") != std::string::npos;
            }),
            0);
  EXPECT_EQ(testsupport::ReadText(path), kBad);
  EXPECT_EQ(statOf(path).st_uid, 0u);
  EXPECT_EQ(entries(dir.Path()), 1u);
}

// A folder closed to new files leaves the file open to an in-place fix, and
// the refusal says so.
TEST(ReplaceContent, AFolderClosedToNewFilesPointsToInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testsupport::TempDir dir;
  // This is mode 0755: the child may enter and list the folder but not create a file in it, while
  // the file itself, at 0666, takes its writes.
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string path = dir.Write("x.cmd", kBad);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(asOtherUser([&] {
              const errs::Error err = ReplaceContent(path, kBad, kFixed, ReplaceMode{});
              return err.Is(Fault::kFolderClosed) && err.Message().find("permission denied") != std::string::npos;
            }),
            0);
  EXPECT_EQ(testsupport::ReadText(path), kBad);
  // The in-place way returns before a temporary file is made, so the folder's mode does not
  // matter. An error converts to true, hence the negation for success.
  EXPECT_EQ(asOtherUser([&] { return !ReplaceContent(path, kBad, kFixed, ReplaceMode{true}); }), 0);
  EXPECT_EQ(testsupport::ReadText(path), kFixed);
}

// What another program wrote after the file was read must never be lost:
// the replacement is refused, whichever way it would have been written.
TEST(ReplaceContent, AFileThatChangedAfterItWasReadIsLeftAlone) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "replaced");
    testsupport::TempDir dir;
    // The file still begins with the text that was read, so only a comparison of the whole content
    // notices the added line.
    const std::string appended = kBad + "F1 D9 0A 04 00 00 0E 34\n";
    const std::string path = dir.Write("x.cmd", appended);
    const errs::Error err = ReplaceContent(path, kBad, kFixed, ReplaceMode{inPlace});
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Is(Fault::kChangedSinceRead)) << err.Message();
    EXPECT_NE(err.Message().find("the file changed after it was read"), std::string::npos) << err.Message();
    EXPECT_EQ(testsupport::ReadText(path), appended);
    EXPECT_EQ(entries(dir.Path()), 1u);
  }
}

// Each refusal carries the kind a caller words its advice by, and leaves the
// file byte for byte as it was.
TEST(ReplaceContent, EachRefusalNamesItsFault) {
  // The read-only case holds for root too, since the mode bits are looked at before access is
  // asked. The last case offers 37 characters for a file of 36.
  const struct {
    const char* name;
    std::function<void(const std::string& path, const testsupport::TempDir& dir)> prepare;
    std::string content;
    bool inPlace;
    Fault kind;
  } cases[] = {
      {"read-only", [](const std::string& p, const testsupport::TempDir&) { ASSERT_EQ(::chmod(p.c_str(), 0444), 0); },
       kFixed, false, Fault::kReadOnly},
      {"a second hard link",
       [](const std::string& p, const testsupport::TempDir& d) {
         ASSERT_EQ(::link(p.c_str(), d.Join("other.cmd").c_str()), 0);
       },
       kFixed, false, Fault::kHardLinks},
      {"in place, another length", [](const std::string&, const testsupport::TempDir&) {}, kFixed + "\n", true,
       Fault::kLengthChanges},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string path = dir.Write("x.cmd", kBad);
    c.prepare(path, dir);
    // Counted after the preparation, because the hard link case adds an entry of its own: 2 before
    // and 2 after.
    const std::size_t before = entries(dir.Path());
    const errs::Error err = ReplaceContent(path, kBad, c.content, ReplaceMode{c.inPlace});
    EXPECT_EQ(err.As<Fault>(), c.kind) << err.Message();
    EXPECT_EQ(testsupport::ReadText(path), kBad);
    EXPECT_EQ(entries(dir.Path()), before);
    ::chmod(path.c_str(), 0644);
  }
}

TEST(SameFile, IsTheFileNotItsSpelling) {
  testsupport::TempDir dir;
  // Both files hold the same text, so equal content alone must not make them one file.
  const std::string a = dir.Write("a.rtcm", "a");
  const std::string b = dir.Write("b.rtcm", "a");
  std::filesystem::create_hard_link(a, dir.Join("hard.rtcm"));
  std::filesystem::create_symlink(a, dir.Join("soft.html"));
  std::filesystem::create_directory(dir.Join("sub"));
  // The rows with new.html have no file on either side and are decided by the name and the
  // folder's identity. In the last row only one side exists, which is enough for false.
  const struct {
    std::string x, y;
    bool same;
  } cases[] = {
      {a, a, true},
      {a, dir.Join("./a.rtcm"), true},
      {a, dir.Path().string() + "//a.rtcm", true},
      {a, dir.Join("sub/../a.rtcm"), true},
      {a, dir.Join("hard.rtcm"), true},
      {a, dir.Join("soft.html"), true},
      {a, b, false},
      {dir.Join("new.html"), dir.Join("sub/../new.html"), true},
      {dir.Join("new.html"), dir.Join("other.html"), false},
      {dir.Join("new.html"), dir.Join("sub/new.html"), false},
      {a, dir.Join("missing/a.rtcm"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameFile(c.x, c.y), c.same) << c.x << " and " << c.y;
}

// A folder that cannot take the page is found before anything is read, and
// the probe leaves nothing behind.
TEST(CheckWritable, SaysWhyTheFolderCannotTakeTheFileAndLeavesNothing) {
  testsupport::TempDir dir;
  // This folder stands where a page would go. It is also the one entry that must remain once the
  // probe has been removed.
  std::filesystem::create_directory(dir.Join("page.html"));
  EXPECT_FALSE(CheckWritable(dir.Join("new.html")));
  EXPECT_EQ(entries(dir.Path()), 1u);
  const struct {
    std::string path, message;
  } cases[] = {
      {dir.Join("missing/page.html"), "create temporary file beside " + dir.Join("missing/page.html") + ": "},
      {dir.Join("page.html"), "write " + dir.Join("page.html") + ": "},
  };
  for (const auto& c : cases) {
    const errs::Error err = CheckWritable(c.path);
    ASSERT_TRUE(err) << c.path;
    // Only the start of the message is compared, as the system's own wording follows the colon.
    EXPECT_EQ(err.Message().rfind(c.message, 0), 0u) << err.Message();
  }
  // Root may write into a folder whatever its mode, so this part would find no error there.
  if (::geteuid() != 0) {
    std::filesystem::create_directory(dir.Join("ro"));
    std::filesystem::permissions(dir.Join("ro"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_TRUE(CheckWritable(dir.Join("ro/page.html")));
    std::filesystem::permissions(dir.Join("ro"), std::filesystem::perms::owner_all);
  }
}

}  // namespace
}  // namespace fsys
