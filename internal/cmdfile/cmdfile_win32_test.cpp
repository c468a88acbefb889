#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "internal/cmdfile/cmdfile.h"

namespace cmdfile {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A name outside every ANSI code page at once (Chinese and Greek), so that a
// narrow open could not reach it whatever the system's code page.
TEST(LoadByName, OpensUtf8NamesBeyondTheCodePage) {
  const fs::path dir = fs::temp_directory_path() / ("orvello-cmdfile-names-" + std::to_string(std::random_device{}()));
  const fs::path file = dir / fs::path(u8"\u57fa\u51c6\u7ad9-\u03a9.cmd");
  fs::create_directories(dir);
  std::ofstream(file, std::ios::binary) << "# base\nF1D9 0601\n";
  ASSERT_TRUE(fs::exists(file));

  std::ostringstream echo;
  auto [commands, err] = Load(utf8(file), echo);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(commands, (Commands{{0xF1, 0xD9, 0x06, 0x01}}));
  EXPECT_EQ(echo.str(), "base\n");

  const std::string missing = utf8(dir / fs::path(u8"\u65e0.cmd"));
  auto [none, missingErr] = Load(missing, echo);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(missingErr.Message(), "open command file: open " + missing + ": no such file or directory");

  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace cmdfile
