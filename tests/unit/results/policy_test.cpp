// The machine's PowerShell execution policy, with stand-ins for PowerShell.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/listeners/command.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder put first on PATH, so a script named powershell there is
// found before any real one. TearDown restores PATH and removes the folder.
class ExecutionPolicyQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "policy-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why the buffer is passed through data().
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    savedPath_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir_.string() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void StandIn(const std::string& body) {
    const fs::path program = dir_ / "powershell";
    std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
    chmod(program.c_str(), 0755);
  }

  fs::path dir_;
  std::string savedPath_;
};

// Output is trimmed of spaces and CR/LF. Empty output or a nonzero exit falls back to RemoteSigned
// with an error, even when something was printed.
TEST_F(ExecutionPolicyQuery, TrimmedOutputOrRemoteSigned) {
  struct Case {
    std::string standIn;
    std::string policy;
    bool failed;
  } cases[] = {
      {"printf '  AllSigned\\r\\n'", "AllSigned", false},
      {"exit 0", "RemoteSigned", true},
      {"echo Bypass; exit 1", "RemoteSigned", true},
  };
  for (const auto& c : cases) {
    StandIn(c.standIn);
    auto [policy, err] = listeners::getLocalMachineExecutionPolicy();
    EXPECT_EQ(policy, c.policy) << c.standIn;
    EXPECT_EQ(static_cast<bool>(err), c.failed) << c.standIn;
  }
}

}  // namespace
