#include "internal/fsys/file.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/testsupport/systext.h"
#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace fsys {
namespace {

TEST(InputFile, ReadsToTheEndAndNamesThePathInFailures) {
  testsupport::TempDir dir("orvello-fsys");
  const std::string path = dir.Write("a.cmd", "F1D9\n");
  auto [f, err] = InputFile::Open(path);
  ASSERT_FALSE(err) << err.Message();
  char buf[16];
  // The file's 5 bytes fit in the 16-byte buffer, so one Read returns them and the next reports
  // the end.
  auto [n, readErr] = f->Read(buf, sizeof buf);
  EXPECT_FALSE(readErr);
  EXPECT_EQ(std::string(buf, n), "F1D9\n");
  auto [end, endErr] = f->Read(buf, sizeof buf);
  EXPECT_EQ(end, 0u);
  EXPECT_FALSE(endErr);

  const std::string missing = dir.Join("absent.cmd");
  auto [none, missingErr] = InputFile::Open(missing);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(missingErr.Message(), "open " + missing + ": " + testsupport::NoSuchFileText());
  EXPECT_TRUE(missingErr.Is(Fault::kOpen));
  EXPECT_FALSE(missingErr.Is(Fault::kRead));
}

// A recording opened for a run that then fails must not cost the operator
// the file that was there.
TEST(OutputFile, KeepsAnExistingFileUntilTheFirstWriteThenReplacesItsContent) {
  testsupport::TempDir dir("orvello-fsys");
  const std::string path = dir.Write("rec.raw", "an earlier recording");
  {
    // No Write comes before the block closes the file, so nothing has emptied it.
    auto [f, err] = OutputFile::Open(path);
    ASSERT_FALSE(err) << err.Message();
  }
  EXPECT_EQ(testsupport::ReadText(path), "an earlier recording");
  {
    auto [f, err] = OutputFile::Open(path);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_FALSE(f->Write("ab", 2));
    // The second Write must not empty the file again, or the "ab" before it would be lost.
    EXPECT_FALSE(f->Write("c", 1));
  }
  EXPECT_EQ(testsupport::ReadText(path), "abc");

  const std::string fresh = dir.Join("new.raw");
  // Opening alone creates the file, and it stays empty without a Write.
  auto [f, err] = OutputFile::Open(fresh);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(testsupport::ReadText(fresh), "");
}

TEST(ReadDir, ListsNamesSortedAndMarksFolders) {
  testsupport::TempDir dir("orvello-fsys");
  dir.Write("b.cmd", "");
  dir.Write("a/x.cmd", "");
  auto [entries, err] = ReadDir(dir.Str());
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_TRUE(entries[0].isDir);
  EXPECT_EQ(entries[1].name, "b.cmd");
  EXPECT_FALSE(entries[1].isDir);
  EXPECT_EQ(StatPath(dir.Join("a")), PathKind::kDirectory);
  EXPECT_EQ(StatPath(dir.Join("b.cmd")), PathKind::kOther);
  EXPECT_EQ(StatPath(dir.Join("c")), PathKind::kUnreadable);
}

}  // namespace
}  // namespace fsys
