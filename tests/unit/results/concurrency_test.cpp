// Plugin processes that run at the same time share the state file: sixteen
// processes (this test program started again as workers) apply 25 runs each
// to one origin id, and no update may be lost.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/md5.h"
#include "common/platform/process.h"
#include "src/listeners/postprocess.h"
#include "workdir.h"

namespace {

namespace fs = std::filesystem;
using common::platform::OutputBuffer;
using common::platform::Process;

// Marks a process as a worker; when it is absent, the worker test skips itself.
constexpr const char* kWorkerVariable = "RESULTS_IDENTICAL_OUTPUT_WORKER";
constexpr int kWorkers = 16;
constexpr int kRunsPerWorker = 25;

// Every run in every worker uses this one origin, so all processes contend for the same state
// entry. Counters 2 and 3 make the decisions alternate, so both the send and the suppress branches
// are exercised.
taskmodel::tasking::ScriptPluginInputMessage sharedTask() {
  taskmodel::tasking::ScriptPluginInputMessage task;
  task.OriginID = "shared-origin";
  task.Script.SendIdenticalCounter = 2;
  task.Script.SuppressIdenticalCounter = 3;
  return task;
}

// Runs only inside a worker process started by the test below.
TEST(IdenticalOutputWorker, Runs) {
  if (std::getenv(kWorkerVariable) == nullptr) GTEST_SKIP() << "started as a worker only";
  int sends = 0, suppressions = 0, errors = 0;
  for (int run = 0; run < kRunsPerWorker; ++run) {
    auto [send, err] = listeners::validateIdenticalOutputs("same output", "", sharedTask());
    if (err) {
      ++errors;
      std::fprintf(stderr, "%s\n", err.Message().c_str());
    } else {
      // Counts each decision by kind. Errors go to stderr, where the parent prints them on
      // failure.
      ++(send ? sends : suppressions);
    }
  }
  // The leading newline lets the parent find this line even when gtest text precedes it on the
  // same line. The parent parses exactly these three numbers.
  std::printf("\nRESULT %d %d %d\n", sends, suppressions, errors);
  std::fflush(stdout);
}

class IdenticalOutputConcurrency : public results_test::WorkDirTest {};

TEST_F(IdenticalOutputConcurrency, ConcurrentProcessesLoseNoUpdate) {
  fs::create_directories(scripting());
  // The workers are this same test binary, found through the Linux /proc link.
  const fs::path self = fs::read_symlink("/proc/self/exe");

  struct Worker {
    std::unique_ptr<Process> process;
    std::shared_ptr<OutputBuffer> out = std::make_shared<OutputBuffer>();
    std::shared_ptr<OutputBuffer> err = std::make_shared<OutputBuffer>();
  };
  std::vector<Worker> workers(kWorkers);
  ::setenv(kWorkerVariable, "1", 1);
  for (auto& worker : workers) {
    common::platform::ProcessOptions options;
    options.program = self.string();
    // The filter limits each child to the worker test, so a child never starts workers of its own.
    options.args = {"--gtest_filter=IdenticalOutputWorker.Runs"};
    auto started = Process::Start(options, worker.out, worker.err);
    if (!started) {
      ::unsetenv(kWorkerVariable);
      FAIL() << started.error().Message();
    }
    worker.process = std::move(*started);
  }
  ::unsetenv(kWorkerVariable);

  int sends = 0, suppressions = 0;
  // Waiting begins only after all workers have started, so their runs overlap.
  for (auto& worker : workers) {
    const auto waitErr = worker.process->Wait();
    EXPECT_FALSE(waitErr) << waitErr.Message() << "\n" << worker.err->Snapshot();
    const std::string out = worker.out->Snapshot();
    const auto at = out.find("\nRESULT ");
    ASSERT_NE(at, std::string::npos) << out;
    int s = 0, p = 0, e = 0;
    // All three fields are required; a worker that crashed or printed nothing fails here with its
    // output shown.
    ASSERT_EQ(std::sscanf(out.c_str() + at, "\nRESULT %d %d %d", &s, &p, &e), 3);
    EXPECT_EQ(e, 0) << worker.err->Snapshot();
    sends += s;
    suppressions += p;
  }

  // The same runs one after the other, in memory.
  listeners::ScriptsExecutionDetails expected;
  int expectedSends = 0, expectedSuppressions = 0;
  const std::string hash = common::platform::MD5Hex({"same output"});
  // 16 × 25 = 400 sequential decisions on a fresh in-memory state are the reference. An update
  // lost or doubled under contention would change the totals or the final file.
  for (int run = 0; run < kWorkers * kRunsPerWorker; ++run) {
    const bool send = listeners::decideIdenticalOutput(expected, sharedTask(), hash);
    ++(send ? expectedSends : expectedSuppressions);
  }
  EXPECT_EQ(sends, expectedSends);
  EXPECT_EQ(suppressions, expectedSuppressions);

  // Besides the counts, the shared file must match byte for byte what the sequential run
  // serializes.
  EXPECT_EQ(results_test::readFile(scripting() / "scripts_execution_details.json"),
            listeners::encodeScriptsExecutionDetails(expected));
}

}  // namespace
