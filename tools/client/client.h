// What it takes to talk to the plugin from outside, as the agent does: build
// a task and its request, start the plugin with the request on its standard
// input, and read its response. Used by the run-task tool and the end-to-end
// tests. POSIX only: it drives the Linux build, or the Windows build through
// Wine.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

struct TaskSpec {
  std::string executionID = "exec-1";
  std::string originID;
  std::string executor = "bash";
  std::int64_t executorVersion = 0;
  std::string body;
  std::string outputFormatType;
  std::int64_t sendIdenticalCounter = 0;
  std::int64_t suppressIdenticalCounter = 0;
  std::string waitTime;  // RFC 3339, or empty for none
  std::string executionContext;
};

// The task input message as JSON.
std::string TaskJSON(const TaskSpec& task);

struct RequestSpec {
  std::string path = "/scripting/command";
  std::string taskInput;  // base64 of the task JSON
  bool taskInBody = false;
  std::vector<std::pair<std::string, std::string>> headers;
};
// The bytes of one HTTP/1.1 request.
std::string BuildRequest(const RequestSpec& request);

std::string Base64(std::string_view bytes);

struct RunOptions {
  std::vector<std::string> command;  // program and arguments
  std::string input;                 // written to standard input
  bool closeInput = true;            // false keeps standard input open
  std::string workingDirectory;      // empty: the current one
  std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 when it did not exit normally
  bool timedOut = false;
  std::chrono::milliseconds elapsed{0};
};

RunResult RunProcess(const RunOptions& options);

struct HttpResponse {
  int status = 0;
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
  std::string Header(std::string_view key) const;  // first value or ""
  bool HasHeader(std::string_view key) const;
};

// Reads a response written with "Connection: close" framing.
std::optional<HttpResponse> ParseResponse(std::string_view raw);

// The plugin command line: the Linux binary, or the Windows one through Wine
// when `runner` is set.
std::vector<std::string> PluginCommand(const std::string& binary, const std::string& runner,
                                       std::vector<std::string> args);

}  // namespace tools
