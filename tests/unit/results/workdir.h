// Runs a test inside a fresh working folder, so that the plugin's relative
// paths ("../tmp/scripting/...") land in a temporary tree of the test's own.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace results_test {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class WorkDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() /
            ("results-test-" + std::to_string(random()) + std::to_string(random()));
    work_ = root_ / "work";
    std::filesystem::create_directories(work_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(work_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // "../tmp/scripting" as seen from the working folder.
  std::filesystem::path scripting() const { return root_ / "tmp" / "scripting"; }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path work_;
  std::filesystem::path previous_;
};

}  // namespace results_test
