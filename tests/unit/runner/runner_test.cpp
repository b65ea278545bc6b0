/*
 * Calls runScriptProcess directly and checks the stdout, stderr, error and category of its
 * RunOutcome for completed, timed-out, out-of-schedule, unstartable and internally failing runs.
 * The Runner fixture times each run and reads back process IDs that scripts write to a file, so
 * tests can check which processes outlive a run. FailingLog throws on one chosen message format to
 * force a failure inside the runner; the failure must give an empty outcome without leaving the
 * interpreter running. Validation turns on script-body validation with a fixture interpreter on
 * PATH.
 */
#include <gtest/gtest.h>

#include "src/listeners/runner.h"
#include "tests/unit/runner/support.h"

namespace listeners::testing {
namespace {

using common::runtime::util::Duration;
using common::runtime::util::Time;

class Runner : public RunnerTest {
 protected:
  // Runs and measures the wall time.
  RunOutcome Run(const model::Executor& executor, Duration timeout,
                 const RunSettings& settings = {}) {
    const auto start = std::chrono::steady_clock::now();
    // Uses steady_clock so that changes to the wall clock during the run cannot skew elapsed_.
    RunOutcome outcome = runScriptProcess(command_, task_, executor, timeout, settings);
    elapsed_ = std::chrono::steady_clock::now() - start;
    return outcome;
  }

  std::vector<pid_t> Pids(const std::string& file) {
    std::vector<pid_t> pids;
    std::istringstream in(ReadFile(Path(file)));
    // Reads whitespace-separated IDs until extraction fails, so a missing or empty file gives an
    // empty list.
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

  std::chrono::steady_clock::duration elapsed_{};
};

TEST_F(Runner, CompletedRunKeepsOutputWhateverTheExitStatus) {
  const RunOutcome outcome = Run(Bash("echo out; echo err >&2; exit 3"), 20s);
  EXPECT_EQ(outcome.stdoutText, "out\n");
  EXPECT_EQ(outcome.stderrText, "err\n");
  // A non-zero exit is logged but is not an error of the outcome: err stays empty and the category
  // stays Execution_Completed.
  EXPECT_FALSE(outcome.err) << outcome.err.Message();
  EXPECT_EQ(outcome.category, "Execution_Completed");
  EXPECT_NE(Log().find("ErrorOccured Error occured while context done=exit status 3 for the "
                       "executionID=exec-1, OriginID=origin-1"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find("tid-42"), std::string::npos);
}

TEST_F(Runner, TimeLimitEndsTheInterpreterAndEverythingItStarted) {
  // The file gets three IDs: the interpreter itself, a background sleep, and a background subshell
  // that runs sleep as its child. All three must end once the limit ends the run.
  const std::string script = "echo $$ > " + Path("pids").string() + "\n" +
                             "sleep 60 & echo $! >> " + Path("pids").string() + "\n" +
                             "(sleep 60; true) & echo $! >> " + Path("pids").string() + "\n" +
                             "echo before\nsleep 60\n";
  const RunOutcome outcome = Run(Bash(script), 2s);

  EXPECT_EQ(outcome.stdoutText, "before\n");
  // On timeout, stderr is replaced by the ran-out-of-time message with the limit as written, so a
  // 2s limit gives "... time 2s".
  EXPECT_EQ(outcome.stderrText, "Task execution ran out of time 2s");
  EXPECT_EQ(outcome.err.Message(), "context deadline exceeded");
  EXPECT_EQ(outcome.category, "Endpoint_Execution_Timeout");
  // The run must return soon after its 2s limit, long before the 60s sleeps would end.
  EXPECT_LT(elapsed_, 10s);
  EXPECT_NE(Log().find("Process killed successfully for executionID=exec-1, OriginID=origin-1"),
            std::string::npos)
      << Log();

  const auto pids = Pids("pids");
  ASSERT_EQ(pids.size(), 3u);
  for (pid_t pid : pids) EXPECT_TRUE(EndsWithin(pid, 5s)) << "pid " << pid;
}

TEST_F(Runner, RunWithinTheLimitKeepsItsBackgroundProcesses) {
  // The background sleep holds the output pipes open; the answer must not
  // wait for it.
  const RunOutcome outcome =
      Run(Bash("sleep 60 & echo $! > " + Path("pids").string() + "\necho done\n"), 30s);
  const auto pids = Pids("pids");
  ASSERT_EQ(pids.size(), 1u);
  // A run that ends within its limit leaves its background children alone, so the test kills the
  // sleep itself.
  EXPECT_TRUE(Running(pids[0]));
  ::kill(pids[0], SIGKILL);

  EXPECT_EQ(outcome.stdoutText, "done\n");
  EXPECT_FALSE(outcome.err);
  EXPECT_EQ(outcome.category, "Execution_Completed");
  EXPECT_LT(elapsed_, 10s);
}

TEST_F(Runner, ExpiredLimitStartsNothing) {
  // A zero limit and a negative limit both count as already expired.
  for (Duration limit : {Duration(0), Duration(-5s)}) {
    const RunOutcome outcome = Run(Bash("touch " + Path("ran").string()), limit);
    EXPECT_EQ(outcome.err.Message(), "context deadline exceeded");
    EXPECT_EQ(outcome.category, "Endpoint_Execution_Timeout");
    EXPECT_EQ(outcome.stdoutText, "");
    EXPECT_EQ(outcome.stderrText,
              "Task execution ran out of time " + common::runtime::util::DurationString(limit));
  }
  // Waits a little so that a script started by mistake would have had time to create the marker.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(Path("ran")));
}

TEST_F(Runner, WaitTimeDecidesWhetherTheScriptRuns) {
  cfg_.OutOfScheduleMsg = "Task is out of schedule: ";
  const auto executor = Bash("touch " + Path("ran").string() + "; echo ran");

  // A wait time 90 seconds in the past makes the task late. Nothing runs, stderr begins with the
  // configured out-of-schedule text, and the 90-second gap is reported as 1m30.
  task_.Script.WaitTime = Time::Now().Add(-90s);
  const RunOutcome late = Run(executor, 20s);
  EXPECT_EQ(late.stdoutText, "");
  EXPECT_EQ(late.stderrText.rfind("Task is out of schedule: ", 0), 0u) << late.stderrText;
  EXPECT_NE(late.stderrText.find(" +0000 UTC, currently ahead by 1m30"), std::string::npos)
      << late.stderrText;
  EXPECT_EQ(late.err.Message(), "OutOfScheduleOccured: ");
  EXPECT_EQ(late.category, "Out_Of_Schedule");
  EXPECT_FALSE(fs::exists(Path("ran")));
  EXPECT_NE(Log().find("WaitTime exceeded for the executionID=exec-1, OriginID=origin-1"),
            std::string::npos);

  // A zero Time and a wait time in the future both let the script run.
  for (Time waitTime : {Time(), Time::Now().Add(1h)}) {
    task_.Script.WaitTime = waitTime;
    EXPECT_EQ(Run(executor, 20s).stdoutText, "ran\n");
  }
}

TEST_F(Runner, ValidateWaitTime) {
  // validateWaitTime is true only when the wait time is set and already past.
  EXPECT_FALSE(validateWaitTime(Time()));
  EXPECT_FALSE(validateWaitTime(Time::Now().Add(1h)));
  EXPECT_TRUE(validateWaitTime(Time::Now().Add(-1s)));
  // Compared as instants, whatever zone the time is shown in.
  const Time past = Time::Now().Add(-1s);
  // The same past instant, built with an offset of 7200 seconds, still counts as past.
  EXPECT_TRUE(validateWaitTime(Time::FromUnix(past.UnixSeconds(), past.Nanos(), 7200)));
}

TEST_F(Runner, MissingInterpreterReportsTheStartError) {
  auto executor = Bash("echo never");
  executor.AbsolutePath = "no-such-interpreter-7f3a";
  const RunOutcome outcome = Run(executor, 20s);
  EXPECT_EQ(outcome.stdoutText, "");
  EXPECT_NE(outcome.stderrText.find("no-such-interpreter-7f3a"), std::string::npos)
      << outcome.stderrText;
  // A start failure shows up in stderr and in the log, not as err, and the category stays
  // Execution_Completed.
  EXPECT_FALSE(outcome.err);
  EXPECT_EQ(outcome.category, "Execution_Completed");
  EXPECT_NE(Log().find("ErrorOccured"), std::string::npos);
}

// A log that fails on one message, to stand for an unexpected failure in
// the middle of the runner.
class FailingLog : public logger::Log {
 public:
  explicit FailingLog(std::string failOn) : failOn_(std::move(failOn)) {}
  logger::LogLevel Level() const override { return logger::LevelDebug(); }
  std::shared_ptr<common::runtime::util::WriteCloser> GetWriter() const override { return nullptr; }
  void SetWriter(std::shared_ptr<common::runtime::util::Writer>) override {}
  void Write(const logger::LogLevel&, int, std::string_view, std::string_view code,
             const logger::MessageFormat& format,
             std::span<const common::runtime::util::FormatArg> args) override {
    // Throws for the one matching format text before taking the lock, so the exception comes out
    // of the runner's own log call.
    if (format.text == failOn_) throw std::runtime_error("boom");
    std::lock_guard lock(mu_);
    // Each line is the code followed by the formatted message, which is the form the
    // Panic-Recovered search below relies on.
    lines_ += std::string(code) + " " + common::runtime::util::FormatArgs(format.text, args) + "\n";
  }
  std::string Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::string failOn_;
  // Declared mutable so the const Lines can lock it; log calls may come from the runner's thread
  // and from its background task.
  mutable std::mutex mu_;
  std::string lines_;
};

TEST_F(Runner, UnexpectedFailureGivesAnEmptyOutcome) {
  // The empty outcome and the missing marker show that this failing log call comes before the
  // script starts.
  auto log = std::make_shared<FailingLog>("path and arg=%s %s");
  command_.logger = log;
  const RunOutcome outcome = Run(Bash("touch " + Path("ran").string()), 20s);
  EXPECT_EQ(outcome.stdoutText + outcome.stderrText + outcome.category, "");
  EXPECT_FALSE(outcome.err);
  EXPECT_NE(log->Lines().find("Panic-Recovered Panic recovered with StackTrace=boom"),
            std::string::npos)
      << log->Lines();
  EXPECT_FALSE(fs::exists(Path("ran")));
}

TEST_F(Runner, UnexpectedFailureDoesNotLeaveTheInterpreterRunning) {
  // This failure comes at the timeout log, after the interpreter has started; the 1s limit
  // triggers it.
  command_.logger = std::make_shared<FailingLog>("Timeout exceeded");
  const RunOutcome outcome =
      Run(Bash("echo $$ > " + Path("pids").string() + "; exec sleep 60"), 1s);
  EXPECT_EQ(outcome.category, "");
  const auto pids = Pids("pids");
  ASSERT_EQ(pids.size(), 1u);
  // exec replaces the shell with sleep, so the one recorded ID is the interpreter process, and
  // that process must be ended.
  EXPECT_TRUE(EndsWithin(pids[0], 5s));
}

// The stand-in PowerShell of tests/fixtures checks the script's syntax in
// its parse-only mode and runs it with bash otherwise.
class Validation : public Runner {
 protected:
  // Writes the body to script.ps1. The main arguments run that file, while the validation
  // arguments pass a snippet that reads it, which the fixture interpreter handles in its
  // parse-only mode.
  model::Executor PowerShell(const std::string& body) {
    const fs::path script = Path("script.ps1");
    WriteFile(script, body);
    model::Executor executor;
    executor.ScriptFileName = script.string();
    executor.AbsolutePath = "powershell";
    executor.ScriptArguments = {"-executionpolicy", "Unrestricted", "-NonInteractive", "-file",
                                script.string()};
    executor.ValidationScriptArguments = {
        "-executionpolicy", "Unrestricted", "-NonInteractive",
        "$contents = get-content \"" + script.string() + "\"\n        [void]$contents"};
    return executor;
  }

  void SetUp() override {
    Runner::SetUp();
    cfg_.ValidateScriptBody = true;
  }
  void TearDown() override {
    ::unsetenv("POWERSHELL_STANDIN_VALIDATION_OUTPUT");
    Runner::TearDown();
  }

  // Kept as a member so PATH points to the fixture bin for the whole test and is restored when the
  // fixture is destroyed.
  FixturePath path_;
};

TEST_F(Validation, FailedValidationAnswersWithoutTheMainRun) {
  // Run for real, the first line would leave the marker behind.
  const RunOutcome outcome =
      Run(PowerShell("touch " + Path("ran").string() + "\nif then (\n"), 20s);
  EXPECT_NE(outcome.stderrText.find("ParseException"), std::string::npos) << outcome.stderrText;
  // A failed validation returns its exit error with the parser's output in stderr, yet the
  // category stays Execution_Completed.
  EXPECT_EQ(outcome.err.Message(), "exit status 1");
  EXPECT_EQ(outcome.category, "Execution_Completed");
  EXPECT_FALSE(fs::exists(Path("ran")));
  EXPECT_NE(Log().find("returning from validating scriptBody and Scriptarguments err=exit "
                       "status 1 for the executionID=exec-1"),
            std::string::npos)
      << Log();
}

TEST_F(Validation, ValidationOutputPrecedesTheScriptsOwn) {
  ::setenv("POWERSHELL_STANDIN_VALIDATION_OUTPUT", "parsed", 1);
  const auto executor = PowerShell("echo main");
  struct Case {
    bool validate;
    bool hasValidationArgs;
    bool discard;  // as the logged-in-user context does
    std::string stdoutText;
  };
  // Validation output appears only when validation is on, the record has validation arguments and
  // the output is not discarded. In every other case stdout holds the main run alone.
  const Case cases[] = {
      {true, true, false, "parsed\nmain\n"},
      {true, true, true, "main\n"},
      {false, true, false, "main\n"},
      {true, false, false, "main\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdoutText);
    cfg_.ValidateScriptBody = c.validate;
    auto record = executor;
    if (!c.hasValidationArgs) record.ValidationScriptArguments.clear();
    RunSettings settings;
    settings.discardValidationOutput = c.discard;
    const RunOutcome outcome = Run(record, 20s, settings);
    EXPECT_EQ(outcome.stdoutText, c.stdoutText);
    EXPECT_EQ(outcome.stderrText, "");
    EXPECT_EQ(outcome.category, "Execution_Completed");
  }
}

TEST_F(Validation, ValidationHasNoTimeLimit) {
  // Only the main run is bound to the limit: a slow parse does not use it up.
  auto executor = PowerShell("echo main");
  // The validation script sleeps 3s, longer than the 2s limit, yet both its output and the main
  // run's output appear.
  executor.ValidationScriptArguments = {"-file", Path("slow.ps1").string()};
  WriteFile(Path("slow.ps1"), "sleep 3; echo checked");
  const RunOutcome outcome = Run(executor, 2s);
  EXPECT_EQ(outcome.stdoutText, "checked\nmain\n");
  EXPECT_EQ(outcome.category, "Execution_Completed");
}

}  // namespace
}  // namespace listeners::testing
