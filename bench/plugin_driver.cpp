// What the plugin costs around a script, measured end to end: the plugin is
// started with a real request, its whole response is read, and the same
// script is run by bash alone for comparison.
//
//   bench_plugin_driver overhead PLUGIN [RUNS]        one-line task, RUNS of each
//   bench_plugin_driver output PLUGIN [MEGABYTES] [RUNS]   a task printing MEGABYTES
//
// Each mode prints a table of medians and exits 1 when a target is missed,
// 2 when a run itself went wrong.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/client/client.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Measured {
  double seconds = 0;
  long maxRssKiB = 0;  // the largest process of the tree
  int exitCode = -1;
  // The start and the end of standard output, so that the driver stays
  // small: a child's peak counts the memory its parent had at the start.
  std::string head, tail;
  std::size_t outBytes = 0;
};

constexpr std::size_t kKept = 64 * 1024;

void KeepEnds(Measured& m, std::string_view bytes) {
  if (m.head.size() < kKept) {
    const std::size_t n = std::min(kKept - m.head.size(), bytes.size());
    m.head.append(bytes.substr(0, n));
  }
  m.tail.append(bytes.substr(bytes.size() > kKept ? bytes.size() - kKept : 0));
  if (m.tail.size() > kKept) m.tail.erase(0, m.tail.size() - kKept);
}

// Runs `argv` in `dir` with `input` on standard input. Standard output goes
// to /dev/null when `discardOut`, else it is read to the end, keeping its
// head and tail; standard error is read and dropped. Wall time runs from the
// fork to the reaping, so reading the output is part of it.
Measured Run(const std::vector<std::string>& argv, const fs::path& dir, const std::string& input,
             bool discardOut) {
  Measured m;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return m;
  }
  std::vector<char*> args;
  std::vector<std::string> copies = argv;
  for (auto& a : copies) args.push_back(a.data());
  args.push_back(nullptr);

  // Spawned rather than forked: a forked child would count the driver's own
  // memory (a whole response, say) in its peak until it execs.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (discardOut) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawnErr = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnErr != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(spawnErr));
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    return m;
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Requests are a few hundred bytes: they fit the pipe.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) std::perror("write");
  close(in[1]);

  std::vector<char> buffer(1 << 20);
  int fds[2] = {out[0], err[0]};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      const ssize_t n = read(p[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        if (i == 0) {
          m.outBytes += static_cast<std::size_t>(n);
          KeepEnds(m, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
      } else if (n == 0 || errno != EINTR) {
        close(p[i].fd);
        fds[i] = -1;
      }
    }
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  m.maxRssKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) m.exitCode = WEXITSTATUS(status);
  return m;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long MaxOf(const std::vector<long>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// A working folder for the plugin, with ../tmp/scripting beside it and a
// configuration that logs at INFO, as deployed.
struct Sandbox {
  fs::path base, work, config, script;

  explicit Sandbox(const std::string& body) {
    std::string tmpl = (fs::temp_directory_path() / "plugin-bench-XXXXXX").string();
    base = mkdtemp(tmpl.data());
    work = base / "work";
    fs::create_directories(work);
    fs::create_directories(base / "tmp" / "scripting");
    config = work / "scripting_agent_plugin_cfg.json";
    std::ofstream(config) << R"({"pluginPath":{"command":"/scripting/command"},)"
                          << R"("agentPath":{"data":"/scripting/data"},"scriptTimeout":"600s",)"
                          << R"("requestTimeout":"10s","logLevel":"info"})";
    script = work / "script.sh";
    std::ofstream(script) << body << "\n";
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

std::string Request(const std::string& body) {
  tools::TaskSpec task;
  task.executionID = "bench";
  task.body = body;
  tools::RequestSpec request;
  request.taskInput = tools::Base64(tools::TaskJSON(task));
  request.headers.emplace_back("X-Request-Id", "bench");
  return tools::BuildRequest(request);
}

// The response must be a whole, successful result, or the timing means
// nothing: a 200 response whose body begins with the status and ends with
// the category of a completed run, and holds at least `stdoutBytes`.
bool CheckResponse(const Measured& m, std::size_t stdoutBytes) {
  const auto response = tools::ParseResponse(m.head);
  const bool ok = response && response->status == 200 &&
                  response->body.find(R"("status":"Success")") != std::string::npos &&
                  m.tail.find(R"("errorCategory":"Execution_Completed")") != std::string::npos &&
                  m.outBytes >= stdoutBytes;
  if (!ok) {
    std::fprintf(stderr, "unexpected response (%zu bytes):\n%.2000s\n...\n%s\n", m.outBytes,
                 m.head.c_str(),
                 m.tail.substr(m.tail.size() - std::min<std::size_t>(m.tail.size(), 500)).c_str());
  }
  return ok;
}

void Row(const char* what, double seconds, long kib) {
  std::printf("  %-34s %10.4f s %12ld KiB\n", what, seconds, kib);
}

bool Verdict(const char* what, double value, double target) {
  const bool ok = value <= target;
  std::printf("  %-34s %10.2f   target <= %.1f  %s\n", what, value, target, ok ? "ok" : "MISSED");
  return ok;
}

struct Series {
  std::vector<double> seconds;
  std::vector<long> rssKiB;
  void Add(const Measured& m) {
    seconds.push_back(m.seconds);
    rssKiB.push_back(m.maxRssKiB);
  }
};

// The plugin running `body` as a task and bash running it as a script,
// taking turns, `runs` times each. Empty when a run went wrong (reported).
std::optional<std::pair<Series, Series>> SideBySide(
    const std::string& plugin, const std::string& body, int runs, bool discardBashOutput,
    const std::function<bool(const Measured&)>& pluginOk,
    const std::function<bool(const Measured&)>& bashOk) {
  Sandbox box(body);
  const std::string request = Request(body);
  const auto pluginCmd = tools::PluginCommand(fs::absolute(plugin).string(), "", {box.config});
  const std::vector<std::string> bashCmd = {"bash", box.script.string()};

  Series pluginRuns, bashRuns;
  for (int i = 0; i < runs; ++i) {
    Measured p = Run(pluginCmd, box.work, request, false);
    if (p.exitCode != 0 || !pluginOk(p)) {
      std::fprintf(stderr, "plugin run %d failed (exit %d)\n", i, p.exitCode);
      return std::nullopt;
    }
    Measured b = Run(bashCmd, box.work, "", discardBashOutput);
    if (b.exitCode != 0 || !bashOk(b)) {
      std::fprintf(stderr, "bash run %d failed (exit %d)\n", i, b.exitCode);
      return std::nullopt;
    }
    pluginRuns.Add(p);
    bashRuns.Add(b);
  }
  return std::make_pair(std::move(pluginRuns), std::move(bashRuns));
}

int Overhead(const std::string& plugin, int runs) {
  const auto measured = SideBySide(
      plugin, "echo hello", runs, false,
      [](const Measured& p) {
        return CheckResponse(p, 0) && p.head.find(R"("stdout":"hello\n")") != std::string::npos;
      },
      [](const Measured& b) { return b.head == "hello\n"; });
  if (!measured) return 2;
  const auto& [pluginRuns, bashRuns] = *measured;
  const double ratio = Median(pluginRuns.seconds) / Median(bashRuns.seconds);
  std::printf("one-line bash task, %d runs each, medians\n", runs);
  Row("plugin end to end", Median(pluginRuns.seconds), MaxOf(pluginRuns.rssKiB));
  Row("bash script.sh", Median(bashRuns.seconds), MaxOf(bashRuns.rssKiB));
  return Verdict("wall time plugin / bash", ratio, 2.0) ? 0 : 1;
}

int Output(const std::string& plugin, long megabytes, int runs) {
  const long bytes = megabytes * 1000 * 1000;
  // Lines of 100 bytes, from generators that cost little next to the copying.
  const std::string body = "yes '" + std::string(99, 'a') + "' | head -c " + std::to_string(bytes);
  const auto measured = SideBySide(
      plugin, body, runs, true,
      [bytes](const Measured& p) { return CheckResponse(p, static_cast<std::size_t>(bytes)); },
      [](const Measured&) { return true; });
  if (!measured) return 2;
  const auto& [pluginRuns, bashRuns] = *measured;
  const double ratio = Median(pluginRuns.seconds) / Median(bashRuns.seconds);
  const double memory =
      static_cast<double>(MaxOf(pluginRuns.rssKiB)) * 1024 / static_cast<double>(bytes);
  std::printf("task printing %ld MB, %d runs each, medians (peak: the largest run)\n", megabytes,
              runs);
  Row("plugin end to end", Median(pluginRuns.seconds), MaxOf(pluginRuns.rssKiB));
  Row("bash script.sh > /dev/null", Median(bashRuns.seconds), MaxOf(bashRuns.rssKiB));
  const bool fast = Verdict("wall time plugin / bash", ratio, 3.0);
  const bool small = Verdict("plugin peak memory / output size", memory, 3.0);
  return fast && small ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_plugin_driver overhead PLUGIN [RUNS]\n"
               "       bench_plugin_driver output PLUGIN [MEGABYTES] [RUNS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  const std::string plugin = argv[2];
  if (mode == "overhead") return Overhead(plugin, argc > 3 ? std::atoi(argv[3]) : 30);
  if (mode == "output") {
    return Output(plugin, argc > 3 ? std::atol(argv[3]) : 100, argc > 4 ? std::atoi(argv[4]) : 3);
  }
  return Usage();
}
