/*
 * Runs AppendFile against real files in a temporary folder: reading and adding through one object
 * while another stream writes to the same path, and the error for a path that cannot be opened.
 */
#include "internal/fsys/append.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "internal/testsupport/tempdir.h"
#include "internal/testsupport/wire.h"

namespace fsys {
namespace {

TEST(AppendFile, CreatesTheFileAndAddsAtTheEndAsItIsWhenWriting) {
  testsupport::TempDir dir;
  const std::string path = (dir.Path() / "my.cmd").string();
  auto [file, err] = AppendFile::Open(path);
  ASSERT_FALSE(err) << err.Message();
  // Starts non-empty to show that ReadAll replaces the content instead of adding to it.
  std::string content = "x";
  ASSERT_FALSE(file->ReadAll(content));
  EXPECT_EQ(content, "");
  ASSERT_FALSE(file->Append("A\n"));
  // Another program adds a line between the read and the write: kept.
  std::ofstream(path, std::ios::app | std::ios::binary) << "B\n";
  ASSERT_FALSE(file->Append("C\n"));
  ASSERT_FALSE(file->ReadAll(content));
  EXPECT_EQ(content, "A\nB\nC\n");
  EXPECT_EQ(testsupport::ReadText(path), "A\nB\nC\n");
}

TEST(AppendFile, NamesTheFileItCannotOpen) {
  testsupport::TempDir dir;
  // Open creates a missing file but not the missing folder above it.
  const std::string path = (dir.Path() / "missing" / "my.cmd").string();
  auto [file, err] = AppendFile::Open(path);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(err.Message().rfind("open " + path + ": ", 0), 0u) << err.Message();
}

}  // namespace
}  // namespace fsys
