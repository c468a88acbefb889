// File names beyond the ANSI code page: the menu's helpers take and give UTF-8
// and must reach the same files the operator sees.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <random>
#include <string>

#include "cmd/orvello/menu.h"
#include "cmd/orvello/pathutil.h"
#include "cmd/orvello/uistrings.h"

namespace orvello {
namespace {

namespace fs = std::filesystem;

// Kept apart from the conversion in pathutil_win32.cpp, so a mistake there is not repeated in the
// names the fixture creates.
std::wstring widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

bool writeFile(const std::string& path, const std::string& data) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  // A short write counts as a failure, so no test goes on with half a file.
  const bool ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size();
  CloseHandle(h);
  return ok;
}

// Spelled as UTF-8 byte escapes, so the values do not depend on the character set the compiler
// assumes for the source.
const std::string kDirName = "\xe9\x85\x8d\xe7\xbd\xae";         // 配置
const std::string kCmdName = "\xe5\x9f\xba\xe5\x87\x86.cmd";     // 基准.cmd
const std::string kIniText = "[UI]\nres1 = \xe8\xaf\xb7\xe9\x80\x89\xe6\x8b\xa9\n";  // 请选择

// Gives each test its own temporary directory, with a non-ASCII subdirectory that holds one
// command file and one ini file.
class UnicodeNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Should the random number repeat a directory still present, CreateDirectoryW fails and the
    // test stops in SetUp.
    const fs::path base = fs::temp_directory_path() / ("orvello-names-" + std::to_string(rd()));
    // On Windows path::string() would go through the ANSI code page. u8string() gives UTF-8, which
    // is then copied byte for byte.
    const std::u8string base8 = base.u8string();
    root_ = std::string(base8.begin(), base8.end());
    dir_ = joinPath(root_, kDirName);
    ASSERT_TRUE(CreateDirectoryW(widen(root_).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(widen(dir_).c_str(), nullptr));
    ASSERT_TRUE(writeFile(joinPath(dir_, kCmdName), "F1D9 0601\n"));
    ASSERT_TRUE(writeFile(joinPath(dir_, "app_cn.ini"), kIniText));
  }
  void TearDown() override {
    // With an error code, remove_all reports a file it cannot delete there instead of throwing out
    // of the teardown.
    std::error_code ec;
    fs::remove_all(fs::path(std::u8string(root_.begin(), root_.end())), ec);
  }
  std::string root_, dir_;
};

TEST_F(UnicodeNames, ListingAndStatusSeeTheNamesAsUtf8) {
  auto [entries, err] = readDir(dir_);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(entries.size(), 2u);
  // The fixed positions rely on name order: 'a' (0x61) comes before 0xe5, the first byte of
  // kCmdName.
  EXPECT_EQ(entries[0].name, "app_cn.ini");
  EXPECT_EQ(entries[1].name, kCmdName);
  EXPECT_EQ(statPath(dir_), pathKind::directory);
  EXPECT_EQ(statPath(joinPath(dir_, kCmdName)), pathKind::other);
  // A directory argument is replaced by the command files inside it, so app_cn.ini must not
  // appear.
  EXPECT_EQ(gatherCmdFiles({dir_}), std::vector<std::string>{dir_ + "\\" + kCmdName});
}

TEST_F(UnicodeNames, FilesOpenByTheirUtf8Names) {
  auto [ui, err] = parseUIStrings(joinPath(dir_, "app_cn.ini"), uiStrings{});
  ASSERT_FALSE(err) << err.Message();
  // The res1 key of the [UI] section ends up in SelectPrompt, with its bytes unchanged.
  EXPECT_EQ(ui.SelectPrompt, "\xe8\xaf\xb7\xe9\x80\x89\xe6\x8b\xa9");

  auto [f, openErr] = readFile::open(joinPath(dir_, kCmdName));
  ASSERT_FALSE(openErr) << openErr.Message();
  char buf[64];
  auto [n, readErr] = f->read(buf, sizeof buf);
  EXPECT_FALSE(readErr);
  EXPECT_EQ(std::string(buf, n), "F1D9 0601\n");

  const std::string missing = joinPath(dir_, "\xe6\x97\xa0.cmd");  // 无.cmd
  auto [none, missingErr] = readFile::open(missing);
  EXPECT_EQ(none, nullptr);
  // rfind from position 0 can match only at the start, so the prefix and the UTF-8 name are
  // checked while the system's own wording stays open.
  EXPECT_EQ(missingErr.Message().rfind("open " + missing + ": ", 0), 0u) << missingErr.Message();
}

TEST(ProcessEnv, ValuesArriveAsUtf8) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"ORVELLO_TEST_LANG", L"zh_CN.\u4e2d\u6587"));
  EXPECT_EQ(processEnv("ORVELLO_TEST_LANG"), "zh_CN.\xe4\xb8\xad\xe6\x96\x87");
  // A null value deletes the variable, and processEnv answers an unset one with an empty string.
  SetEnvironmentVariableW(L"ORVELLO_TEST_LANG", nullptr);
  EXPECT_EQ(processEnv("ORVELLO_TEST_LANG"), "");
}

}  // namespace
}  // namespace orvello
