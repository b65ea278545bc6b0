// run-task: runs one script through the plugin the way the agent does, and
// prints the result readably.
//
//   run-task hello.sh
//   run-task --format json --interpreter bash objects.sh
//   run-task --wine --plugin build/windows/scripting-plugin.exe hello.cmd
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/client/client.h"

namespace fs = std::filesystem;

namespace {

// Picks the executor from the extension alone, and the comparison is case-sensitive. ".ps1" gives
// powershell, ".cmd" or ".bat" gives cmd, and ".vbs" gives cscript. Anything else gives bash,
// including no extension or an uppercase ".BAT".
std::string InterpreterFor(const fs::path& script) {
  const std::string ext = script.extension().string();
  if (ext == ".ps1") return "powershell";
  if (ext == ".cmd" || ext == ".bat") return "cmd";
  if (ext == ".vbs") return "cscript";
  return "bash";
}

// Only the log level and validateScriptBody vary. The command path matches the RequestSpec default
// "/scripting/command", so requests built with that default reach the configured handler.
std::string ConfigText(const std::string& logLevel, bool validate) {
  nlohmann::json cfg = {{"pluginPath", {{"command", "/scripting/command"}}},
                        {"agentPath", {{"data", "/scripting/data"}}},
                        {"scriptTimeout", "600s"},
                        {"requestTimeout", "10s"},
                        {"logLevel", logLevel},
                        {"validateScriptBody", validate},
                        {"outOfScheduleMsg", "Task was not run: its wait time had passed at "}};
  return cfg.dump(2);
}

void PrintField(const nlohmann::json& result, const char* key) {
  std::string value =
      result.contains(key) && result[key].is_string() ? result[key].get<std::string>() : "";
  // Pads each key to column 20: two spaces, the key, then 18 minus its length. For example,
  // "status" (6 characters) gets 12 spaces, so the values line up under one another.
  std::cout << "  " << key << std::string(18 - std::string(key).size(), ' ') << value << "\n";
}

// Skips empty text entirely and adds a newline only when the text lacks one, so the next block or
// field always starts on its own line.
void PrintBlock(const char* title, const std::string& text) {
  if (text.empty()) return;
  std::cout << "--- " << title << " ---\n" << text;
  if (text.back() != '\n') std::cout << "\n";
}

}  // namespace

// Exit status is 0 when the task reports Success and 1 when it ran with any other status. It is 2
// for a missing plugin, no parseable response, a non-200 reply or an unparseable body.
int main(int argc, char** argv) {
  CLI::App app{"Runs one script through the scripting plugin and prints the result."};
  std::string scriptPath, interpreter, context, format, origin, waitTime, plugin, runner, workdir,
      config, logLevel = "info";
  std::int64_t send = 0, suppress = 0, executorVersion = 0;
  std::string timeout;
  bool wine = false, raw = false, showLog = false, validate = false;

  app.add_option("script", scriptPath, "script file to run")->required()->check(CLI::ExistingFile);
  app.add_option("-i,--interpreter", interpreter,
                 "powershell, cmd, bash or cscript (default: from the file extension)");
  app.add_option("-c,--context", context, "\"System\" (default) or \"Current Logged In User\"");
  app.add_option("-f,--format", format, "output format; \"json\" converts XML object output");
  app.add_option("--origin", origin, "origin id (the key of identical-output suppression)");
  app.add_option("--send", send, "identical results sent before suppression starts");
  app.add_option("--suppress", suppress, "identical results then suppressed");
  app.add_option("--executor-version", executorVersion,
                 "major interpreter version the script was tested on");
  app.add_option("--wait-time", waitTime,
                 "latest start time, RFC 3339 (e.g. 2030-01-01T00:00:00Z)");
  app.add_option("-t,--timeout", timeout,
                 "time limit in whole seconds (header Plugin-Execution-Timeout)");
  app.add_option("--plugin", plugin, "plugin binary (default: scripting-plugin beside this tool)");
  app.add_flag("--wine", wine, "run a Windows build through Wine");
  app.add_option("--runner", runner,
                 "program that runs the plugin (default with --wine: /usr/lib/wine/wine64)");
  app.add_option("--workdir", workdir,
                 "working folder of the plugin; ../tmp/scripting is made beside it "
                 "(default: a fresh temporary folder, removed afterwards)");
  app.add_option("--config", config, "configuration file (default: one written for the run)");
  app.add_option("--log-level", logLevel, "plugin log level for the written configuration");
  app.add_flag("--validate", validate, "ask for the parse-only validation run (PowerShell)");
  app.add_flag("--raw", raw, "print the raw HTTP response instead");
  app.add_flag("--log", showLog, "print the plugin's log (its standard error)");
  // On a parse error or --help this returns from main before any work is done.
  CLI11_PARSE(app, argc, argv);

  if (plugin.empty()) {
    // In a build folder the tool lies in tools/, beside or below the plugin.
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    for (const fs::path& candidate :
         {here / "scripting-plugin", here.parent_path() / "scripting-plugin"}) {
      if (fs::exists(candidate)) {
        plugin = candidate.string();
        break;
      }
    }
    if (plugin.empty()) {
      std::cerr << "run-task: no scripting-plugin beside this tool; name one with --plugin\n";
      return 2;
    }
  }
  // The runner is defaulted only with --wine, but an explicit --runner is passed on even without
  // --wine.
  if (wine && runner.empty()) runner = "/usr/lib/wine/wine64";
  if (interpreter.empty()) interpreter = InterpreterFor(scriptPath);

  std::ifstream file(scriptPath, std::ios::binary);
  std::stringstream body;
  body << file.rdbuf();

  tools::TaskSpec task;
  // The process id keeps concurrent runs apart. The same id goes out as X-Request-Id.
  task.executionID = "run-task-" + std::to_string(getpid());
  task.originID = origin;
  task.executor = interpreter;
  task.executorVersion = executorVersion;
  task.body = body.str();
  task.outputFormatType = format;
  task.sendIdenticalCounter = send;
  task.suppressIdenticalCounter = suppress;
  task.waitTime = waitTime;
  task.executionContext = context;

  tools::RequestSpec request;
  // The task JSON travels base64-encoded as taskInput; taskInBody stays false.
  request.taskInput = tools::Base64(tools::TaskJSON(task));
  request.headers.emplace_back("X-Request-Id", task.executionID);
  // The timeout string is forwarded unchecked; the plugin decides what it accepts.
  if (!timeout.empty()) request.headers.emplace_back("Plugin-Execution-Timeout", timeout);

  const bool ownWorkdir = workdir.empty();
  fs::path base;
  // mkdtemp makes a unique folder. The plugin works in its "work" subfolder, so anything created
  // beside work still lies under base and goes with remove_all.
  if (ownWorkdir) {
    std::string tmpl = (fs::temp_directory_path() / "run-task-XXXXXX").string();
    base = mkdtemp(tmpl.data());
    workdir = (base / "work").string();
  }
  fs::create_directories(workdir);
  // A generated configuration is written into the working folder. A given one is made absolute
  // because the plugin starts in workdir, where a relative path would resolve differently.
  if (config.empty()) {
    config = (fs::path(workdir) / "scripting_agent_plugin_cfg.json").string();
    std::ofstream(config) << ConfigText(logLevel, validate);
  } else {
    config = fs::absolute(config).string();
  }

  tools::RunOptions options;
  options.command = tools::PluginCommand(plugin, runner, {config});
  options.input = tools::BuildRequest(request);
  options.workingDirectory = workdir;
  // WINEDEBUG=-all keeps Wine's debug messages out of the captured standard error; a Linux build
  // ignores it.
  options.environment.emplace_back("WINEDEBUG", "-all");
  const tools::RunResult run = tools::RunProcess(options);
  // The temporary folder can go here because the output and log are already held in run.
  if (ownWorkdir) fs::remove_all(base);

  if (showLog) PrintBlock("plugin log", run.err);
  // Raw mode prints the response untouched, and its status reflects only the plugin's exit code.
  if (raw) {
    std::cout << run.out;
    return run.exitCode == 0 ? 0 : 2;
  }
  auto response = tools::ParseResponse(run.out);
  if (!response) {
    std::cerr << "run-task: no HTTP response from the plugin (exit status " << run.exitCode << ")\n"
              << run.out << "\n"
              << run.err;
    return 2;
  }
  std::cout << response->statusLine << "\n";
  if (response->status != 200) {
    // Header returns "" when the error-code header is absent, so the line still prints.
    std::cout << "  error code        " << response->Header("Mirovane-Plugin-Error-Code") << "\n";
    PrintBlock("error", response->body);
    return 2;
  }
  // Parsing with exceptions off yields a discarded value on a malformed body instead of throwing.
  nlohmann::json result = nlohmann::json::parse(response->body, nullptr, false);
  if (result.is_discarded()) {
    PrintBlock("body", response->body);
    return 2;
  }
  for (const char* key : {"status", "errorCategory", "executionContext", "executedBy",
                          "timestampUTC", "executionID", "originID"}) {
    PrintField(result, key);
  }
  PrintBlock("stdout", result.value("stdout", ""));
  PrintBlock("stderr", result.value("stderr", ""));
  // Prints result unless it is an empty string. Objects and arrays are dumped with two-space
  // indent, and a non-empty string prints quoted.
  if (result.contains("result") && !(result["result"].is_string() && result["result"] == "")) {
    PrintBlock("result", result["result"].dump(2));
  }
  // A missing or non-string-free "status" falls back to "", which counts as failure.
  return result.value("status", "") == "Success" ? 0 : 1;
}
