// Runs the prepared interpreter within the task's time limit.
#include "src/listeners/runner.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/exec/with/recover.h"
#include "common/platform/cmdline.h"
#include "common/platform/stacktrace.h"
#include "common/platform/sync.h"
#include "common/pluginUtils/osArchitecture.h"
#include "common/runtime/util/format.h"

namespace listeners {

namespace {

using common::platform::Channel;
using common::platform::Deadline;
using common::platform::OutputBuffer;
using common::platform::Process;
using common::platform::ProcessOptions;
using common::runtime::util::DurationString;
using common::runtime::util::Format;

constexpr const char* kRunTaskName = "scriting-plugin-runCommand";

// After killing at the time limit, how long we let the copying catch up with
// what the interpreter wrote before it died. Beyond the process facility's
// own grace for pipes held open by escaped processes.
constexpr auto kOutputCatchUp = std::chrono::milliseconds(1500);

// Shared by the runner and its background task. After a timeout the runner
// returns while the task may still wait for the process, so the task owns
// its share of everything it touches.
struct RunState {
  ProcessOptions options;
  bool redirectionOff = false;
  std::shared_ptr<OutputBuffer> out = std::make_shared<OutputBuffer>();
  std::shared_ptr<OutputBuffer> err = std::make_shared<OutputBuffer>();
  // Capacity 0: the report is handed over only when the runner takes it.
  Channel<Error> done{0};

  std::mutex mu;
  std::unique_ptr<Process> process;
  // Set once the runner has given up at the time limit: nothing may start
  // after that.
  bool abandoned = false;
};

// The background task's thread. Whatever way the runner leaves, the thread
// must not keep a joinable handle, a report nobody takes must not block it
// for good, and an interpreter that is still running must not outlive the
// time limit: leaving the runner by an unexpected failure ends it.
class Worker {
 public:
  explicit Worker(std::shared_ptr<RunState> state) : state_(std::move(state)) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    {
      std::lock_guard lock(state_->mu);
      if (!state_->abandoned && !joined_ && state_->process) state_->process->Kill();
      state_->abandoned = true;
    }
    state_->done.Close();
    if (thread_.joinable()) thread_.detach();
  }

  template <class F>
  void Start(F&& body) {
    thread_ = std::thread(std::forward<F>(body));
  }
  // Only after the task has reported: it returns right after that.
  void Join() {
    if (thread_.joinable()) thread_.join();
    joined_ = true;
  }

 private:
  std::shared_ptr<RunState> state_;
  std::thread thread_;
  bool joined_ = false;
};

// Redirection is a per-thread setting, so it is switched off on the thread
// that creates the process, and only around the creation.
void startAndWait(RunState& state) {
  Process* process = nullptr;
  Error startErr;
  {
    // Held while starting, so that the runner giving up at the limit either
    // finds the process to kill or keeps it from starting.
    std::lock_guard lock(state.mu);
    if (state.abandoned) return;
    common::pluginUtils::RedirectionValue saved = nullptr;
    if (state.redirectionOff) common::pluginUtils::DisableRedirection(&saved);
    auto started = Process::Start(state.options, state.out, state.err);
    if (state.redirectionOff) common::pluginUtils::RevertRedirection(saved);
    if (started) {
      state.process = std::move(*started);
      process = state.process.get();
    } else {
      startErr = started.error();
    }
  }
  if (startErr) {
    // The start error is all the result will show of this run.
    state.err->Append(startErr.Message());
    state.done.Send(startErr);
    return;
  }
  state.done.Send(process->Wait());
}

struct RunLog {
  const common::runtime::logger::LogPtr& log;
  const std::string& tid;
  const std::string& executionID;
  const std::string& originID;
};

RunOutcome outOfSchedule(const Command& command, const RunLog& rl, const Time& waitTime) {
  const Time now = Time::Now().UTC();
  rl.log->Error(rl.tid, "ErrorWaitTimeExceeded",
                "WaitTime exceeded for the executionID=%v, OriginID=%v, currentTime=%v and "
                "WaitTime=%v",
                rl.executionID, rl.originID, now, waitTime);
  RunOutcome outcome;
  outcome.stderrText = (command.cfg ? command.cfg->OutOfScheduleMsg : std::string()) +
                       common::runtime::util::FormatTimeText(now) + ", currently ahead by " +
                       DurationString(now.Sub(waitTime));
  outcome.err = Error::New("OutOfScheduleOccured: ");
  outcome.category = tasking::kOutOfSchedule;
  return outcome;
}

// The time limit has passed: end the interpreter and everything it started,
// then answer with what it wrote to standard output.
RunOutcome timedOut(const RunLog& rl, RunState& state, Worker& worker, const Deadline& deadline) {
  rl.log->Debug(rl.tid, "Timeout exceeded");
  bool hadProcess = false;
  Error killErr;
  {
    std::lock_guard lock(state.mu);
    state.abandoned = true;
    if (state.process) {
      hadProcess = true;
      killErr = killProcess(state.process.get());
      // A script within its limit keeps its background processes; one that
      // ran out of time does not.
      state.process->KillTree();
    }
  }
  if (hadProcess) {
    if (killErr) {
      rl.log->Error(rl.tid, "ErrorKillProcess",
                    "Unable to kill process for executionID=%v, OriginID=%v with error %v",
                    rl.executionID, rl.originID, killErr);
    } else {
      rl.log->Debug(rl.tid, "Process killed successfully for executionID=%v, OriginID=%v",
                    rl.executionID, rl.originID);
    }
    // The task reports once the pipes are drained; its report is not the
    // outcome any more.
    if (state.done.ReceiveUntil(std::chrono::steady_clock::now() + kOutputCatchUp)) worker.Join();
  }

  RunOutcome outcome;
  outcome.stderrText = "Task execution ran out of time " + DurationString(deadline.Timeout());
  state.err->Replace(outcome.stderrText);
  outcome.stdoutText = state.out->Take();
  outcome.err = deadline.Err();
  outcome.category = tasking::kEndpointExecutionTimeout;
  return outcome;
}

RunOutcome run(const Command& command, const RunLog& rl,
               const tasking::ScriptPluginInputMessage& task, const model::Executor& executor,
               Duration timeout, const RunSettings& settings) {
  if (validateWaitTime(task.Script.WaitTime)) {
    return outOfSchedule(command, rl, task.Script.WaitTime);
  }

  auto state = std::make_shared<RunState>();
  const bool validate = command.cfg != nullptr && command.cfg->ValidateScriptBody &&
                        !executor.ValidationScriptArguments.empty();
  if (validate) {
    rl.log->Debug(rl.tid, "validating scriptBody and Scriptarguments : %v",
                  executor.ValidationScriptArguments);
    const Error validationErr = runToEnd(
        ProcessOptions{executor.AbsolutePath, executor.ValidationScriptArguments, settings.user},
        state->out, state->err);
    if (validationErr || state->err->Size() > 0) {
      rl.log->Error(rl.tid, "ErrorValidateScriptBody",
                    "returning from validating scriptBody and Scriptarguments err=%v for the "
                    "executionID=%v, OriginID=%v",
                    validationErr.Message(), rl.executionID, rl.originID);
      return RunOutcome{state->out->Take(), state->err->Take(), validationErr,
                        std::string(tasking::kExecutionCompleted)};
    }
    if (settings.discardValidationOutput) {
      state->out->Replace({});
      state->err->Replace({});
    }
  }

  rl.log->Debug(rl.tid, "setting context timeout : %v", timeout);
  const Deadline deadline(timeout);
  rl.log->Debug(rl.tid, "ctx details: %v", deadline);

  state->redirectionOff = common::pluginUtils::cmdWindows64BitArchCheck();
  state->options = ProcessOptions{executor.AbsolutePath, executor.ScriptArguments, settings.user};
  rl.log->Debug(rl.tid, "path and arg=%s %s", executor.AbsolutePath, executor.ScriptArguments);
  const std::string description =
      common::platform::BuildCommandLine(executor.AbsolutePath, executor.ScriptArguments);
  const std::string processState;  // nothing has run yet
  if (settings.oneLineCommandDetails) {
    rl.log->Debug(rl.tid, "command context details: %v , process state=%v", description,
                  processState);
  } else {
    rl.log->Debug(rl.tid, "command context details: %v", description);
    rl.log->Debug(rl.tid, "process state=%v", processState);
  }

  Worker worker(state);
  // A limit of zero or less has passed already: nothing is started.
  if (deadline.Done()) return timedOut(rl, *state, worker, deadline);

  worker.Start(
      [state, log = rl.log, tid = rl.tid, executionID = rl.executionID, originID = rl.originID] {
        common::exec::with::Recover(
            kRunTaskName, tid, [&state] { startAndWait(*state); },
            [&](const std::string& failedTid, const Error& failure) {
              state->done.Send(Error());
              log->Error(failedTid, "Panic-Recovered",
                         "Recovered from failure of the run for transaction=%v, err=%v, "
                         "executionID=%v, OriginID=%v",
                         failedTid, failure, executionID, originID);
            });
      });

  auto report = state->done.ReceiveUntil(deadline.When());
  if (!report) return timedOut(rl, *state, worker, deadline);
  worker.Join();
  if (*report) {
    rl.log->Error(rl.tid, "ErrorOccured",
                  "Error occured while context done=%v for the executionID=%v, OriginID=%v",
                  *report, rl.executionID, rl.originID);
  }
  return RunOutcome{state->out->Take(), state->err->Take(), Error(),
                    std::string(tasking::kExecutionCompleted)};
}

}  // namespace

Error runToEnd(const ProcessOptions& options, const std::shared_ptr<OutputBuffer>& out,
               const std::shared_ptr<OutputBuffer>& err) {
  auto process = Process::Start(options, out, err);
  if (!process) return process.error();
  return (*process)->Wait();
}

Error killProcess(Process* process) {
  if (process == nullptr) return {};
  return process->Kill();
}

bool validateWaitTime(const Time& waitTime) {
  if (waitTime.IsZero()) return false;
  return Time::Now().UTC().After(waitTime);
}

RunOutcome runScriptProcess(const Command& command, const tasking::ScriptPluginInputMessage& task,
                            const model::Executor& executor, Duration timeout,
                            const RunSettings& settings) {
  const auto log = command.logger ? command.logger : common::runtime::logger::Get();
  const RunLog rl{log, command.transactionID, task.ExecutionID, task.OriginID};
  log->Debug(rl.tid, "Request to execute script recieved for exeuctionID=%v, OriginID=%v",
             task.ExecutionID, task.OriginID);
  try {
    return run(command, rl, task, executor, timeout, settings);
  } catch (...) {
    std::string description = "unknown failure";
    try {
      throw;
    } catch (const std::exception& e) {
      description = e.what();
    } catch (...) {
    }
    log->Error(rl.tid, "Panic-Recovered", "Panic recovered with StackTrace=%s",
               description + "\n" + common::platform::StackText(0));
    return RunOutcome{};
  }
}

RunOutcome Command::runCommand(const tasking::ScriptPluginInputMessage& task,
                               const model::Executor& executor, Duration timeout) const {
  return runScriptProcess(*this, task, executor, timeout, RunSettings{});
}

}  // namespace listeners
