// File names beyond the ANSI code page: the menu and its texts take and give
// UTF-8 and must reach the same files the operator sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/orvello/menu.h"
#include "cmd/orvello/uistrings.h"
#include "internal/fsys/file.h"
#include "internal/fsys/path.h"
#include "internal/testsupport/tempdir.h"

namespace orvello {
namespace {

// The names are spelled as UTF-8 bytes, three to a character here, so they do not depend on the
// character set the compiler assumes. A \x escape takes in every hex digit after it; the '.' in
// kCmdName ends the last one.
const std::string kDirName = "\xe9\x85\x8d\xe7\xbd\xae";                             // 配置
const std::string kCmdName = "\xe5\x9f\xba\xe5\x87\x86.cmd";                         // 基准.cmd
const std::string kIniText = "[UI]\nres1 = \xe8\xaf\xb7\xe9\x80\x89\xe6\x8b\xa9\n";  // 请选择

class UnicodeNames : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fsys::JoinPath(root_.Str(), kDirName);
    root_.Write(kDirName + "/" + kCmdName, "F1D9 0601\n");
    root_.Write(kDirName + "/app_cn.ini", kIniText);
  }
  testsupport::TempDir root_{"orvello-names"};
  std::string dir_;
};

TEST_F(UnicodeNames, ListingAndStatusSeeTheNamesAsUtf8) {
  auto [entries, err] = fsys::ReadDir(dir_);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(entries.size(), 2u);
  // Byte order puts 'a' (0x61) before 0xe5, the first byte of kCmdName.
  EXPECT_EQ(entries[0].name, "app_cn.ini");
  EXPECT_EQ(entries[1].name, kCmdName);
  EXPECT_EQ(fsys::StatPath(dir_), fsys::PathKind::kDirectory);
  EXPECT_EQ(fsys::StatPath(fsys::JoinPath(dir_, kCmdName)), fsys::PathKind::kOther);
  // The .ini file is left out, and the path comes back with the Windows separator before the name.
  EXPECT_EQ(gatherCmdFiles({dir_}), std::vector<std::string>{dir_ + "\\" + kCmdName});
}

TEST_F(UnicodeNames, FilesOpenByTheirUtf8Names) {
  auto [ui, err] = parseUIStrings(fsys::JoinPath(dir_, "app_cn.ini"), uiStrings{});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ui.SelectPrompt, "\xe8\xaf\xb7\xe9\x80\x89\xe6\x8b\xa9");

  auto [f, openErr] = fsys::InputFile::Open(fsys::JoinPath(dir_, kCmdName));
  ASSERT_FALSE(openErr) << openErr.Message();
  char buf[64];
  auto [n, readErr] = f->Read(buf, sizeof buf);
  EXPECT_FALSE(readErr);
  // The file's ten bytes fit buf, so a single Read is expected to give all of it.
  EXPECT_EQ(std::string(buf, n), "F1D9 0601\n");

  const std::string missing = fsys::JoinPath(dir_, "\xe6\x97\xa0.cmd");  // 无.cmd
  auto [none, missingErr] = fsys::InputFile::Open(missing);
  EXPECT_EQ(none, nullptr);
  // rfind from position 0 can match only at the start, so this checks the prefix, with the name
  // still in UTF-8, and leaves the system's own text open.
  EXPECT_EQ(missingErr.Message().rfind("open " + missing + ": ", 0), 0u) << missingErr.Message();
}

}  // namespace
}  // namespace orvello
