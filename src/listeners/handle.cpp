// The command handler: one request in, one script run, one answer out.
#include <charconv>
#include <filesystem>
#include <limits>
#include <memory>

#include "common/runtime/util/base64.h"
#include "common/runtime/util/strings.h"
#include "src/listeners/command.h"

namespace listeners {

namespace util = common::runtime::util;

namespace {

// This is the last fallback. It is used when the request header gives no usable non-zero value and
// the configured ScriptTimeout does not parse either.
constexpr auto kDefaultScriptTimeout = std::chrono::seconds(600);

// An empty execution context passes validation. Handle later sends it to SystemExecutor, because
// only an exact kContextLoggedInUser match picks the user executor.
Error validateTask(const tasking::ScriptPluginInputMessage& task) {
  if (task.ExecutionID.empty()) return Error::New("executionID is blank");
  if (task.Script.Body.empty()) return Error::New("script is empty");
  const auto& context = task.Script.ExecutionContext;
  if (!context.empty() && context != model::kContextSystem &&
      context != model::kContextLoggedInUser) {
    return Error::New("invalid execution context");
  }
  return {};
}

// Whole seconds as a duration, held within the representable range.
Duration Seconds(std::int64_t seconds) {
  // kLimit keeps seconds times 1e9 within int64: max int64 / 1e9 = 9223372036 seconds. A header of
  // "10000000000" therefore saturates to Duration::max() instead of overflowing in the conversion.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (seconds > kLimit) return Duration::max();
  if (seconds < -kLimit) return Duration::min();
  return std::chrono::seconds(seconds);
}

}  // namespace

// The config is kept by address, so it must outlive the command and every copy made from it.
// transactionID stays empty until Handle reads the request header.
Command newCommand(const model::ScriptingPluginConfig& cfg) {
  Command command;
  command.cfg = &cfg;
  command.logger = common::runtime::logger::Get();
  return command;
}

// The header takes precedence over the body. A request with neither yields an empty string, which
// Handle then rejects as a blank task input.
tl::expected<std::string, Error> Command::extractTaskInput(protocol::Request& request) const {
  if (request.headers.Has(protocol::kTaskInputHeader)) {
    return request.headers.GetKeyValue(protocol::kTaskInputHeader);
  }
  if (request.Body) return util::ReadAll(*request.Body);
  return std::string();
}

// Example: a header "30" gives 30s. "0" or "abc" falls back to the configured ScriptTimeout. A
// negative non-zero number is still taken, clamped by Seconds.
Duration Command::generateTimeOut(const protocol::Request& request) const {
  if (request.headers.Has(protocol::kExecutionTimeoutHeader)) {
    const std::string text = request.headers.GetKeyValue(protocol::kExecutionTimeoutHeader);
    if (auto seconds = util::ParseInt64(text); seconds && *seconds != 0) return Seconds(*seconds);
  }
  auto configured = util::ParseDuration(cfg->ScriptTimeout);
  if (configured) return *configured;
  logger->Debug(transactionID, "failed to parse timeout: %s, error: %v", cfg->ScriptTimeout,
                configured.error());
  return kDefaultScriptTimeout;
}

// The file is removed before its parent folder, because std::filesystem::remove fails on a
// non-empty directory. When remove reports false with no error, meaning the path did not exist,
// that case is turned into no_such_file_or_directory so it is logged too.
void Command::cleanup(const model::Executor& executor) const {
  const std::filesystem::path script(executor.ScriptFileName);
  std::error_code ec;
  if (!std::filesystem::remove(script, ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) {
    logger->Debug(transactionID, "failed to remove file, error: %v",
                  "remove " + script.string() + ": " + ec.message());
  }
  const auto folder = script.parent_path();
  ec.clear();
  if (!std::filesystem::remove(folder, ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) {
    logger->Debug(transactionID, "failed to remove folder, error: %v",
                  "remove " + folder.string() + ": " + ec.message());
  }
}

// Steps in order: extract, decode and parse the task; validate it; prepare the arguments; check
// the version; write the script; pick the executor by context. Each failure before execution
// returns an error response.
HandlerResult Command::Handle(protocol::Request& request) {
  logger->Debug(transactionID, "Handler: Request to execute a script recieved");
  const Time startTime = Time::Now();

  auto input = extractTaskInput(request);
  if (!input) {
    logger->Error(transactionID, "ErrorExtractTaskInput", "unable to extract task input err : %v",
                  input.error());
    return errorResponse(input.error());
  }
  if (input->empty()) {
    logger->Error(transactionID, "EmptyTaskInputMsg", "TaskInput msg is blank : %v", *input);
    return errorResponse(Error::New("taskInput is blank"));
  }
  // The id is taken only after the input was read. The two failure logs above still carry the id
  // the command had before.
  transactionID = request.headers.GetKeyValue(protocol::kRequestIdHeader);

  // The task carries the script body, which may hold credentials: failure
  // lines name the input by its size instead of repeating it.
  auto decoded = util::Base64Decode(*input);
  if (!decoded) {
    logger->Error(transactionID, "ErrorDecodeTaskMsg",
                  "unable to decode task input err : %v, taskInput : %v", decoded.error(),
                  util::RedactedText(*input));
    return errorResponse(decoded.error());
  }
  auto task = tasking::ReadScriptPluginInputMessage(*decoded);
  if (!task) {
    logger->Error(transactionID, "ErrorUnmarsalTaskMsg",
                  "unable to unmarshal task input err : %v, decodedInput : %v", task.error(),
                  util::RedactedText(*decoded));
    return errorResponse(task.error());
  }
  const auto& executionID = task->ExecutionID;
  const auto& originID = task->OriginID;
  logger->Info(transactionID,
               "Handler: Request to execute a script received with TransactionID: %v and "
               "executionId : %v and originId:  %v ",
               transactionID, executionID, originID);

  // Validation failure is logged twice: the full task at debug level, and only the ids at error
  // level.
  if (Error err = validateTask(*task)) {
    logger->Debug(transactionID, "unable to validate task input err : %v, contents : %+v", err,
                  *task);
    logger->Error(transactionID, "ErrorvalidateRequest",
                  "unable to validate task input err : %v and  executionId : %v and originId:  %v",
                  err, executionID, originID);
    return errorResponse(err);
  }

  auto prepared = createScriptArguments(*task, transactionID);
  if (!prepared) {
    const Error& err = prepared.error();
    logger->Debug(transactionID,
                  "unable to createScriptArguments for task input err : %v, contents : %+v", err,
                  *task);
    logger->Error(transactionID, "ErrorcreateScriptArguments",
                  "unable to createScriptArguments for task input err %v and executionId : %v and "
                  "originId:  %v",
                  err, executionID, originID);
    return errorResponse(err);
  }
  // This is a local copy, because writeFile may swap in a different executor whose folder must be
  // the one removed at the end.
  model::Executor executor = prepared->executor;

  // From here on the task folder exists: remove it on every way out, after
  // the answer has been formed.
  struct Cleanup {
    const Command& command;
    const model::Executor& executor;
    ~Cleanup() { command.cleanup(executor); }
  } cleanupOnReturn{*this, executor};

  // A failed check is retried with oldVersionComparison only for the powershell executor, compared
  // case-insensitively. The gate answer is given only if the check still fails after that.
  VersionCheck check = versionComparison(*task, executor);
  if (check.Failed()) {
    logger->Error(transactionID, "ErrorversionComparison",
                  "Major version from cmd is : %s, , stdErr : %s, err : %+v and  version message "
                  ": %+v and executionId : %v and originId:  %v ",
                  check.stdoutText, check.stderrText, check.err, check.versionMessage, executionID,
                  originID);
    if (util::EqualFold(task->Script.Executor, "powershell")) {
      check = oldVersionComparison(*task, executor);
    }
  }
  if (check.Failed()) return answerVersionGateFailure(*task, executor, check);

  // The swap happens before writeError is tested. Even when writing fails, the first folder is
  // removed now and the new one is removed by cleanupOnReturn.
  auto [inUse, writeError] = writeFile(*task, executor);
  if (inUse.ScriptFileName != executor.ScriptFileName) {
    // The folder was prepared afresh: the first one goes now, the new one
    // at the end.
    cleanup(executor);
    executor = inUse;
  }
  if (writeError) {
    logger->Debug(transactionID,
                  "failed to writeFile for task input err : %v, scriptParams : %+v and  contents "
                  ": %+v ",
                  writeError, executor, *task);
    logger->Error(transactionID, "ErrorwriteFile",
                  "failed to writeFile for task input err : %v, scriptParams : %+v : and "
                  "executionId : %v and originId:  %v",
                  writeError, executor, executionID, originID);
    return errorResponse(writeError);
  }

  const Duration timeout = generateTimeOut(request);
  std::unique_ptr<ScriptExecutor> scriptExecutor;
  // Only an exact kContextLoggedInUser match runs as the session user. An empty context or the
  // system context goes to SystemExecutor.
  if (task->Script.ExecutionContext == model::kContextLoggedInUser) {
    scriptExecutor = std::make_unique<LoggedInUserExecutor>();
  } else {
    scriptExecutor = std::make_unique<SystemExecutor>();
  }
  logger->Debug(transactionID, "Handler: Executor for script execution is %s, executor : %+v",
                task->Script.ExecutionContext, std::string_view("&{}"));
  // The executor takes a Command by value, so the chosen executor works on its own copy. The
  // version message from the passed check travels into its response.
  return scriptExecutor->Execute(*this, *task, executor, timeout, check.versionMessage, startTime,
                                 prepared->account);
}

// The error and the stderr are logged separately, each only when present. The answer takes
// check.category as its ErrorCategory and still passes through hash comparison, so identical gate
// failures can be suppressed.
HandlerResult Command::answerVersionGateFailure(const tasking::ScriptPluginInputMessage& task,
                                                const model::Executor& executor,
                                                const VersionCheck& check) const {
  const auto& executionID = task.ExecutionID;
  const auto& originID = task.OriginID;
  if (check.err) {
    logger->Debug(transactionID,
                  "failed in versionComparison Major version from cmd is : %v, , stdErr : %v, err "
                  ": %+v and  version message : %+v  for task input  scriptParams : %+v and  "
                  "contents : %+v ",
                  check.stdoutText, check.stderrText, check.err, check.versionMessage, executor,
                  task);
    logger->Error(transactionID, "ErrorversionComparison",
                  "failed in versionComparison Major version from cmd is : %v, , stdErr : %v, err "
                  ": %+v and  version message : %+v  for task input  scriptParams : %+v and "
                  "executionId : %v and originId:  %v",
                  check.stdoutText, check.stderrText, check.err, check.versionMessage, executor,
                  executionID, originID);
  }
  if (!check.stderrText.empty()) {
    logger->Debug(transactionID,
                  "failed in versionComparison  for task input stdErr : %v, scriptParams : %+v and "
                  " contents : %+v ",
                  check.stderrText, executor, task);
    logger->Error(transactionID, "ErrorversionComparison",
                  "failed in versionComparison  for task input stdErr : %v, scriptParams : %+v: and "
                  "executionId : %v and originId:  %v",
                  check.stderrText, executor, executionID, originID);
  }
  tasking::ScriptPluginReturnMessage message;
  formResponse(check.stdoutText, check.stderrText, check.versionMessage, check.err, message);
  message.ExecutionID = executionID;
  message.OriginID = originID;
  message.ErrorCategory = check.category;
  message.ExecutionContext = task.Script.ExecutionContext;
  logger->Debug(transactionID, "response body %v", message);
  return performHashComparisonAndOutputConvertation(check.stdoutText, check.stderrText, task,
                                                    message);
}

}  // namespace listeners
