// The executors of the contexts that run as the plugin's own account, or not
// at all.
#include <memory>
#include <string_view>
#include <utility>

#include "common/runtime/util/duration.h"
#include "src/listeners/command.h"

namespace listeners {

namespace {
// Reported as both the execution context and the executor of the run.
constexpr const char* kSystemAccount = "System";
}  // namespace

// Runs the script as the plugin's own account; the account argument is not used.
HandlerResult SystemExecutor::Execute(Command command,
                                      const tasking::ScriptPluginInputMessage& task,
                                      const model::Executor& executor, Duration timeout,
                                      const std::string& versionMessage, Time startTime,
                                      const std::optional<common::platform::Account>&) {
  RunOutcome outcome = command.runCommand(task, executor, timeout);

  tasking::ScriptPluginReturnMessage message;
  // The output is moved into message, and rawStdout refers to text held there, so message must
  // stay unchanged until post-processing reads it.
  const std::string_view rawStdout = command.formRunResponse(outcome, versionMessage, message);
  message.ExecutionID = task.ExecutionID;
  message.OriginID = task.OriginID;
  message.ExecutionContext = kSystemAccount;
  message.ExecutedBy = kSystemAccount;

  // Falls back to the global logger when the command carries none.
  const auto log = command.logger ? command.logger : common::runtime::logger::Get();
  log->Debug(command.transactionID, "response body %v", message);
  log->Info(command.transactionID,
            "Handler: Completed the request to execute a script received with TransactionID: %v "
            "and executionId : %v and originId:  %v with elapsed time: %v",
            command.transactionID, task.ExecutionID, task.OriginID,
            common::runtime::util::DurationString(Time::Now().Sub(startTime)));

  // Post-processing gets the captured bytes without the version message in front.
  return command.performHashComparisonAndOutputConvertation(rawStdout, outcome.stderrText, task,
                                                            message);
}

// This context is refused before an executor is chosen; it runs nothing.
HandlerResult SpecificUserExecutor::Execute(Command, const tasking::ScriptPluginInputMessage&,
                                            const model::Executor&, Duration, const std::string&,
                                            Time, const std::optional<common::platform::Account>&) {
  // Returns an empty response with an empty Error, without running anything.
  return {std::make_shared<protocol::Response>(), Error()};
}

}  // namespace listeners
