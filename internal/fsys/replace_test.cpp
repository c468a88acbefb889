/*
 * Checks that a folder standing where the file should be is refused, that what it contains
 * survives, and that no temporary file is left next to it, using only portable file calls.
 */
#include "internal/fsys/replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "internal/testsupport/tempdir.h"

namespace fsys {
namespace {

namespace fs = std::filesystem;

TEST(ReplaceContent, RefusesAFolderAndLeavesNothingBehind) {
  testsupport::TempDir dir;
  fs::create_directories(dir.Path() / "busy.cmd" / "inside");
  errs::Error err = ReplaceContent((dir.Path() / "busy.cmd").string(), "old", "new", ReplaceMode{});
  EXPECT_TRUE(err);
  EXPECT_TRUE(fs::is_directory(dir.Path() / "busy.cmd" / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace fsys
