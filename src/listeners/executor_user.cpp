// Runs the task as the user logged in at an active session.
#include "src/listeners/executor_user.h"

#include <memory>
#include <string_view>
#include <utility>

#include "common/runtime/util/duration.h"
#include "src/listeners/runner.h"

namespace listeners {

namespace {

// Used twice in the no-user answer: as the stderr text of the formed response and as the raw
// stderr that is hashed. Repeated no-user results can therefore be suppressed by the
// identical-output counters like any other output.
constexpr std::string_view kNoUserLoggedIn = "No user was logged in during task execution";

// Releases the chosen user's token once both processes of the run have
// ended, on every way out.
class TokenGuard {
 public:
  // Only references are held, so the session source and the token must outlive the guard. In
  // FindLoggedInUserAndExecuteScript both belong to objects declared before it.
  TokenGuard(SessionSource& sessions, UserToken& token) : sessions_(sessions), token_(token) {}
  // Copying is deleted so the token is closed once, by the one guard that owns the duty.
  TokenGuard(const TokenGuard&) = delete;
  TokenGuard& operator=(const TokenGuard&) = delete;
  // Locals are destroyed in reverse order, and this guard is declared before folderGuard. So on
  // the success path the private folder is removed first, and the token is closed after it.
  ~TokenGuard() { sessions_.CloseToken(token_); }

 private:
  SessionSource& sessions_;
  UserToken& token_;
};

// Removes a folder made for the run once the answer has been formed.
class FolderGuard {
 public:
  // The command is held by reference and is read only in the destructor's failure log. It must
  // stay alive until the guard is destroyed.
  FolderGuard(const Command& command, std::string folder)
      : command_(command), folder_(std::move(folder)) {}
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  // A destructor cannot change the answer, so a failed removal is only logged at debug level and
  // the response already formed stands.
  ~FolderGuard() {
    if (Error err = removePrivateFolder(folder_)) {
      command_.logger->Debug(command_.transactionID, "failed to remove folder, error: %v", err);
    }
  }

 private:
  const Command& command_;
  std::string folder_;
};

}  // namespace

// The SessionSource is not passed here, so the header's default argument supplies
// platformSessions().
HandlerResult LoggedInUserExecutor::Execute(Command command,
                                            const tasking::ScriptPluginInputMessage& task,
                                            const model::Executor& executor, Duration timeout,
                                            const std::string& versionMessage, Time startTime,
                                            const std::optional<common::platform::Account>& user) {
  return FindLoggedInUserAndExecuteScript(std::move(command), task, executor, timeout,
                                          versionMessage, startTime, user);
}

// Four fallible steps run in order: list sessions, pick the user, hand the script over, run it.
// The first and third failures return a plain error response. Having no active user gives a normal
// "completed" answer instead.
HandlerResult FindLoggedInUserAndExecuteScript(
    Command command, const tasking::ScriptPluginInputMessage& task, const model::Executor& executor,
    Duration timeout, const std::string& versionMessage, Time startTime,
    const std::optional<common::platform::Account>& /*account*/, SessionSource& sessions) {
  // A Command without a logger gets the process-wide one, so every log call below has a logger to
  // use.
  if (!command.logger) command.logger = common::runtime::logger::Get();
  const auto& log = command.logger;
  const std::string& tid = command.transactionID;
  const std::string& executionID = task.ExecutionID;
  const std::string& originID = task.OriginID;

  auto list = fetchUserSessionList(command.cfg, log, tid, sessions);
  if (!list) {
    log->Error(tid, "FailedToGetCurrentUsers",
               "failed to get current user session List for executionID: %v, originID: %v, "
               "error: %v",
               executionID, originID, list.error());
    return command.errorResponse(list.error());
  }

  // A failure here means no usable active session. It is answered as a finished execution carrying
  // the error, not as a handler error.
  auto user = getActiveSessionsAndUsers(command.cfg, log, tid, *list, sessions);
  if (!user) {
    log->Error(tid, "FailedToGetCurrentUsers",
               "Failed to get current user session token for executionID: %v, originID: %v, "
               "error: %v",
               executionID, originID, user.error());
    tasking::ScriptPluginReturnMessage message;
    // The stdout is empty and the stderr is kNoUserLoggedIn, so the hash compared below is built
    // from these fixed texts.
    command.formResponse(std::string(), kNoUserLoggedIn, versionMessage, user.error(), message);
    message.ExecutionID = executionID;
    message.OriginID = originID;
    message.ErrorCategory = tasking::kExecutionCompleted;
    message.ExecutionContext = task.Script.ExecutionContext;
    return command.performHashComparisonAndOutputConvertation({}, kNoUserLoggedIn, task, message);
  }
  // The token is guarded only after a user was found, so it is closed only when one was obtained.
  // Each return from here on closes it.
  const TokenGuard tokenGuard(sessions, user->userToken);

  // The script may carry credentials: only the user who runs it may read it.
  auto script = handScriptToUser(executor, user->userToken);
  // If the handover fails, no folder guard exists yet, so only the token is released on this path.
  if (!script) {
    log->Error(tid, "ErrorwriteFile",
               "failed to hand the script to user %v for executionID: %v, originID: %v, "
               "error: %v",
               user->userName, executionID, originID, script.error());
    return command.errorResponse(script.error());
  }
  const FolderGuard folderGuard(command, script->privateFolder);
  // The reference points into `script`, which lives until the function returns, past the run and
  // the response.
  const model::Executor& inUse = script->executor;

  RunOutcome outcome = executeScriptAsUser(command, task, inUse, *user, timeout);
  // Neither a run error nor stderr output stops the handler. Both are logged, and the response
  // below is still formed from whatever the run produced.
  if (outcome.err) {
    log->Error(tid, "ErrorFailedToExecutePowerShellScript",
               "Failed to execute script for task input err : %v, scriptParams : %+v, "
               "executionID: %v, originID: %v, user: %v",
               outcome.err, inUse, executionID, originID, user->userName);
  }
  if (!outcome.stderrText.empty()) {
    log->Error(tid, "ErrorFailedToExecutePowerShellScript",
               "Failed in RunCommand for task input err : %v, scriptParams : %+v and executionId "
               ": %v and originId: %v, user: %v",
               outcome.stderrText, inUse, executionID, originID, user->userName);
  }

  tasking::ScriptPluginReturnMessage message;
  // The returned view may point into message.Stdout. The assignments that follow leave Stdout
  // alone, so the view stays valid when it is hashed below.
  const std::string_view rawStdout = command.formRunResponse(outcome, versionMessage, message);
  message.ExecutionID = executionID;
  message.OriginID = originID;
  // ExecutedBy is filled only on this path. The no-user answer leaves it unset.
  message.ExecutedBy = user->userName;
  message.ExecutionContext = task.Script.ExecutionContext;

  log->Debug(tid, "response body %v", message);
  log->Debug(tid,
             "Handler: Completed the request to execute a script received with executionId : %v "
             "and originId:  %v with elapsed time: %v",
             executionID, originID,
             common::runtime::util::DurationString(Time::Now().Sub(startTime)));
  return command.performHashComparisonAndOutputConvertation(rawStdout, outcome.stderrText, task,
                                                            message);
}

RunOutcome executeScriptAsUser(Command command, const tasking::ScriptPluginInputMessage& task,
                               const model::Executor& executor, const userDetails& user,
                               Duration timeout) {
  // The run uses the chosen user's token for both processes. It also drops the output of a passing
  // validation run and asks for one-line command details.
  RunSettings settings;
  settings.user = user.userToken;
  settings.discardValidationOutput = true;
  settings.oneLineCommandDetails = true;
  return runScriptProcess(command, task, executor, timeout, settings);
}

}  // namespace listeners
