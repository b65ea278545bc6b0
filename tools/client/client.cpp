/*
 * Helpers for a test client that drives a plugin process. TaskJSON and BuildRequest assemble a
 * task and an HTTP/1.1 request carrying it. RunProcess starts a command with piped standard
 * streams, writes its input and collects its output under a deadline. ParseResponse splits raw
 * response text into status, headers and body, and PluginCommand builds the argument list,
 * optionally led by a runner program.
 */
#include "tools/client/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/runtime/util/base64.h"
#include "common/runtime/util/json_writer.h"
#include "common/runtime/util/strings.h"

extern char** environ;

namespace tools {

namespace util = common::runtime::util;

std::string TaskJSON(const TaskSpec& task) {
  std::string out;
  util::JsonWriter json(out);
  json.BeginObject()
      .Key("executionID").String(task.executionID)
      .Key("originID").String(task.originID)
      .Key("script").BeginObject()
      .Key("executor").String(task.executor)
      .Key("executorVersion").Int(task.executorVersion)
      .Key("expectedExecutionTimeSec").Int(0)
      .Key("body").String(task.body)
      .Key("outputFormatType").String(task.outputFormatType)
      .Key("sendIdenticalCounter").Int(task.sendIdenticalCounter)
      .Key("suppressIdenticalCounter").Int(task.suppressIdenticalCounter);
  // An empty waitTime is sent as JSON null rather than an empty string.
  if (task.waitTime.empty()) {
    json.Key("waitTime").Null();
  } else {
    json.Key("waitTime").String(task.waitTime);
  }
  json.Key("executionContext").String(task.executionContext).EndObject().EndObject();
  return out;
}

std::string Base64(std::string_view bytes) { return util::Base64Encode(bytes); }

std::string BuildRequest(const RequestSpec& request) {
  std::string out = "POST " + request.path + " HTTP/1.1\r\nHost: localhost\r\n";
  for (const auto& [key, value] : request.headers) out += key + ": " + value + "\r\n";
  // Spec headers come first, in their given order. The task goes either into the body with its
  // byte length as Content-Length, or into a request header with a body of length 0.
  if (request.taskInBody) {
    out += "Content-Length: " + std::to_string(request.taskInput.size()) + "\r\n\r\n";
    out += request.taskInput;
  } else {
    out += "Mirovane-Plugin-Task-Input: " + request.taskInput + "\r\n";
    out += "Content-Length: 0\r\n\r\n";
  }
  return out;
}

namespace {

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::vector<std::string> Environment(
    const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [key, value] : changes) {
      // Comparing key plus "=" matches only the whole variable name, so a change to "A" keeps
      // "AB". Changed variables are dropped from the inherited list and appended after the
      // untouched ones.
      if (entry.compare(0, key.size() + 1, key + "=") == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [key, value] : changes) env.push_back(key + "=" + value);
  return env;
}

}  // namespace

RunResult RunProcess(const RunOptions& options) {
  RunResult result;
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the executed program. dup2 onto 0, 1 and 2 gives
  // descriptors without that flag, so the child still has its standard streams.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  // argv and envp are built before fork, so the child does not need to allocate.
  std::vector<std::string> envStrings = Environment(options.environment);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = options.command;
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own process group lets the timeout kill the command together with processes it started.
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE, so the child
    // restores the default. Exit code 126 marks a failed chdir, and 127 a failed exec.
    signal(SIGPIPE, SIG_DFL);
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Closing the child's ends here lets reads see end of file once the child side closes its
  // output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // With SIGPIPE ignored, writing to a closed input pipe fails with an error instead of ending the
  // client.
  signal(SIGPIPE, SIG_IGN);
  SetNonBlocking(in[1]);
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);

  std::size_t written = 0;
  int inFd = in[1];
  // With nothing to write, input is closed at once so the child reads end of file. With closeInput
  // false, it stays open until after the loop.
  if (options.input.empty() && options.closeInput) {
    close(inFd);
    inFd = -1;
  }
  int outFd = out[0], errFd = err[0];
  const auto deadline = started + options.timeout;
  char buffer[65536];
  // The loop ends only when both output pipes are closed or time runs out; finishing the input
  // does not end it.
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0 && written < options.input.size()) fds[n++] = {inFd, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(-pid, SIGKILL);
      break;
    }
    // Each wait is capped at one second and at the time left; EINTR just repeats the loop.
    if (poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 &&
        errno != EINTR) {
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        const ssize_t w = write(inFd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A write error other than EAGAIN stops further writes by counting all input as written.
        if (w < 0 && errno != EAGAIN) written = options.input.size();
        if (written == options.input.size() && options.closeInput) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      if (r > 0) {
        (fds[i].fd == outFd ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EAGAIN) {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // exitCode is only set for a normal exit; after a kill by signal it keeps RunResult's default.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  return result;
}

// Matches names exactly, case included, and returns the first match, or an empty string when
// absent. HasHeader tells an absent header from an empty one.
std::string HttpResponse::Header(std::string_view key) const {
  for (const auto& [k, v] : headers) {
    if (k == key) return v;
  }
  return {};
}

bool HttpResponse::HasHeader(std::string_view key) const {
  for (const auto& [k, v] : headers) {
    if (k == key) return true;
  }
  return false;
}

// For "HTTP/1.1 200 OK", the prefix and length checks pass and characters 9 to 11 give 200. There
// is no result when the blank line ending the head is missing or the status line does not match.
// The same holds when a header line has no ": " and does not end in ':'.
std::optional<HttpResponse> ParseResponse(std::string_view raw) {
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  HttpResponse response;
  std::string_view head = raw.substr(0, end);
  response.body = std::string(raw.substr(end + 4));
  auto lineEnd = head.find("\r\n");
  response.statusLine = std::string(head.substr(0, lineEnd));
  if (response.statusLine.rfind("HTTP/1.1 ", 0) != 0 || response.statusLine.size() < 12) {
    return std::nullopt;
  }
  auto status = util::ParseInt64(response.statusLine.substr(9, 3));
  if (!status) return std::nullopt;
  response.status = static_cast<int>(*status);
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) {
      // "Key: " with an empty value ends in ":" and a blank.
      if (line.size() >= 1 && line.back() == ':') {
        response.headers.emplace_back(std::string(line.substr(0, line.size() - 1)), "");
        continue;
      }
      return std::nullopt;
    }
    response.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(line.substr(colon + 2)));
  }
  return response;
}

std::vector<std::string> PluginCommand(const std::string& binary, const std::string& runner,
                                       std::vector<std::string> args) {
  std::vector<std::string> command;
  // When a runner is given, it is the program started, and the binary path becomes its first
  // argument.
  if (!runner.empty()) command.push_back(runner);
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

}  // namespace tools
