/*
 * Gives each test a fresh temporary root whose work folder holds the JSON configuration, runs the
 * plugin binary there with the given standard input, arguments and environment, and parses its
 * standard output as an HTTP response. SetUp must run first, since it sets root_, work_ and
 * config_ and writes the file. Tests change config_ and call WriteConfig again before running.
 * RunTask encodes a task into a request and calls Send, Send calls Run, and Run hands everything
 * to tools::RunProcess. TearDown deletes the whole root.
 */
#include "e2e/harness.h"

#include <stdlib.h>

#include <fstream>

namespace e2e {

namespace {

// An unset variable gives an empty string, so callers treat unset and empty alike.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The compiled-in PLUGIN_BINARY is used unless PLUGIN_E2E_BINARY is set and non-empty.
std::string Binary() {
  const std::string configured = Env("PLUGIN_E2E_BINARY");
  return configured.empty() ? PLUGIN_BINARY : configured;
}

}  // namespace

// Decided by the runner variable alone: any non-empty PLUGIN_E2E_RUNNER counts as the Windows
// build, whatever binary is run.
bool WindowsBuild() { return !Env("PLUGIN_E2E_RUNNER").empty(); }

fs::path FixturesDir() { return fs::path(PLUGIN_SOURCE_DIR) / "tests" / "fixtures"; }

void PluginTest::SetUp() {
  // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable buffer and
  // its result becomes root_.
  std::string tmpl = (fs::temp_directory_path() / "plugin-e2e-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  work_ = root_ / "work";
  fs::create_directories(work_);
  // Defaults shared by every test; a test changes single keys and calls WriteConfig again.
  config_ = {{"pluginPath", {{"command", "/scripting/command"}}},
             {"agentPath", {{"data", "/scripting/data"}}},
             {"scriptTimeout", "60s"},
             {"requestTimeout", "20s"},
             {"logLevel", "debug"},
             {"outOfScheduleMsg", "OutOfSchedule at "}};
  WriteConfig();
}

void PluginTest::TearDown() {
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing out of TearDown.
  fs::remove_all(root_, ec);
}

void PluginTest::WriteConfig() {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before any later Run.
  std::ofstream(work_ / "scripting_agent_plugin_cfg.json") << config_.dump(2);
}

tools::RunResult PluginTest::Run(const std::string& input, std::vector<std::string> args,
                                 bool closeInput,
                                 std::vector<std::pair<std::string, std::string>> env) {
  // An empty list means the configuration file name, resolved against the work folder.
  if (args.empty()) args.push_back("scripting_agent_plugin_cfg.json");
  tools::RunOptions options;
  options.command = tools::PluginCommand(Binary(), Env("PLUGIN_E2E_RUNNER"), std::move(args));
  options.input = input;
  options.closeInput = closeInput;
  options.workingDirectory = work_.string();
  options.environment = std::move(env);
  // Appended after the caller's entries; it turns off Wine's own debug channels so their output
  // does not mix into the plugin's standard error.
  options.environment.emplace_back("WINEDEBUG", "-all");
  return tools::RunProcess(options);
}

Answer PluginTest::Send(const tools::RequestSpec& request,
                        std::vector<std::pair<std::string, std::string>> env) {
  Answer answer;
  // Standard input is closed once the request is written, so the plugin sees its end.
  answer.run = Run(tools::BuildRequest(request), {}, true, std::move(env));
  auto http = tools::ParseResponse(answer.run.out);
  EXPECT_TRUE(http.has_value()) << "no HTTP response; stdout:\n"
                                << answer.run.out << "\nstderr:\n"
                                << answer.run.err;
  // Without a parsed response, http and result keep their defaults.
  if (!http) return answer;
  answer.http = *http;
  if (http->status == 200) {
    // With exceptions off, bad JSON yields a discarded value, checked next; answers other than 200
    // leave result null.
    answer.result = nlohmann::json::parse(http->body, nullptr, false);
    EXPECT_FALSE(answer.result.is_discarded()) << http->body;
  }
  return answer;
}

Answer PluginTest::RunTask(const tools::TaskSpec& task,
                           std::vector<std::pair<std::string, std::string>> headers,
                           std::vector<std::pair<std::string, std::string>> env) {
  tools::RequestSpec request;
  request.taskInput = tools::Base64(tools::TaskJSON(task));
  request.headers = std::move(headers);
  return Send(request, std::move(env));
}

std::vector<fs::path> PluginTest::TaskFolders() const {
  std::vector<fs::path> folders;
  std::error_code ec;
  // With the error_code overload a missing scripting folder ends the loop at once and gives an
  // empty list instead of throwing.
  for (const auto& entry : fs::directory_iterator(ScriptingDir(), ec)) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  return folders;
}

}  // namespace e2e
