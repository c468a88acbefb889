// Runs an orvtool command in a test with captured streams.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/commands.h"

namespace orvtool::testing {

struct Ran {
  int status = 0;
  std::string out, err;
};

inline Ran Run(int (*command)(const std::vector<std::string>&, const IO&), const std::vector<std::string>& args,
               const std::string& input = "") {
  std::ostringstream out, err;
  std::istringstream in(input);
  const int st = command(args, IO{out, err, in});
  return {st, out.str(), err.str()};
}

// A fresh folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("orvtool-test-" + std::to_string(std::random_device{}()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return (path_ / name).string();
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orvtool::testing
