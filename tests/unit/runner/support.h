// Shared set-up of the runner tests: a scratch folder, a command whose log
// lines are kept, and bash scripts as interpreters.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "common/runtime/logger/logger.h"
#include "src/listeners/command.h"
#include "support/proc.h"

namespace listeners::testing {

namespace fs = std::filesystem;
namespace logger = common::runtime::logger;
using namespace std::chrono_literals;

// Log lines come from the runner's thread and from its background task.
class LockedRecorder : public common::runtime::util::Writer {
 public:
  Error Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    data_.append(bytes);
    return {};
  }
  std::string Data() const {
    std::lock_guard lock(mu_);
    return data_;
  }

 private:
  mutable std::mutex mu_;
  std::string data_;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Running, as opposed to ended (a zombie counts as ended: in a container
// nobody may reap orphans).
inline bool Running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::istringstream stat(testsupport::ReadProcFile("/proc/" + std::to_string(pid) + "/stat"));
  std::string field, comm, state;
  stat >> field >> comm >> state;
  return state != "Z" && state != "X" && !state.empty();
}

inline bool EndsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (Running(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The stand-in interpreters of tests/fixtures/bin.
inline fs::path FixtureBin() {
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fixtures" / "bin";
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    char pattern[] = "/tmp/runner-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;

    logger::Config config;
    config.Name = "runner-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    config.ServiceName = "SCRIPTING-PLUGIN";
    config.Level = logger::LevelDebug();
    config.Dest = logger::DestinationDiscard();
    command_.logger = logger::Create(config).first;
    command_.logger->SetWriter(log_);
    command_.cfg = &cfg_;
    command_.transactionID = "tid-42";

    task_.ExecutionID = "exec-1";
    task_.OriginID = "origin-1";
    task_.Script.Executor = "bash";
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A bash record that runs `body` from the task folder's script file.
  model::Executor Bash(const std::string& body) {
    const fs::path script = dir_ / "script.sh";
    WriteFile(script, body);
    model::Executor executor;
    executor.ScriptFileName = script.string();
    executor.ScriptArguments = {script.string()};
    executor.AbsolutePath = "bash";
    return executor;
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }
  std::string Log() const { return log_->Data(); }

  fs::path dir_;
  model::ScriptingPluginConfig cfg_;
  std::shared_ptr<LockedRecorder> log_ = std::make_shared<LockedRecorder>();
  Command command_;
  tasking::ScriptPluginInputMessage task_;
};

// Puts the stand-in interpreters first on PATH for one test.
class FixturePath {
 public:
  FixturePath() : old_(::getenv("PATH") ? ::getenv("PATH") : "") {
    ::setenv("PATH", (FixtureBin().string() + ":" + old_).c_str(), 1);
  }
  ~FixturePath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

}  // namespace listeners::testing
