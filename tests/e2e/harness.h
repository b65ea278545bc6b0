// Drives the built plugin binary with real requests, each test in a fresh
// working folder. With PLUGIN_E2E_BINARY and PLUGIN_E2E_RUNNER set, the same
// tests drive another build (the Windows one through Wine).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/client/client.h"

namespace e2e {

namespace fs = std::filesystem;

// True when the suite drives the Windows build.
bool WindowsBuild();

struct Answer {
  tools::RunResult run;
  tools::HttpResponse http;
  nlohmann::json result;  // the JSON body of a 200 answer, else null
};

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes config_ as the configuration file.
  void WriteConfig();
  // Runs the plugin with `args` (default: the configuration file) and the
  // given bytes on its standard input.
  tools::RunResult Run(const std::string& input, std::vector<std::string> args = {},
                       bool closeInput = true,
                       std::vector<std::pair<std::string, std::string>> env = {});
  // Sends the task as a request and reads the answer.
  Answer RunTask(const tools::TaskSpec& task,
                 std::vector<std::pair<std::string, std::string>> headers = {},
                 std::vector<std::pair<std::string, std::string>> env = {});
  Answer Send(const tools::RequestSpec& request,
              std::vector<std::pair<std::string, std::string>> env = {});

  // The base folder of the task folders, beside the working folder.
  fs::path ScriptingDir() const { return root_ / "tmp" / "scripting"; }
  std::vector<fs::path> TaskFolders() const;

  fs::path root_;  // fresh per test
  fs::path work_;  // the plugin's working folder: root_/work
  nlohmann::json config_;
};

// The folder of stand-in interpreters and sample tasks.
fs::path FixturesDir();

}  // namespace e2e
