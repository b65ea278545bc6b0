// The command handler and everything that turns one task into one run:
// preparation, version gate, process runner, result builder and output
// post-processing. Each concern has its own .cpp file.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "common/platform/account.h"
#include "common/plugin/protocol/model.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/duration.h"
#include "common/runtime/util/error.h"
#include "common/runtime/util/timefmt.h"
#include "src/model/config.h"
#include "src/model/executorsList.h"
#include "taskmodel/tasking/scriptPlugin.h"

namespace listeners {

namespace protocol = common::plugin::protocol;
namespace tasking = taskmodel::tasking;
using common::runtime::logger::LogPtr;
using common::runtime::util::Duration;
using common::runtime::util::Error;
using common::runtime::util::Time;

using ResponsePtr = std::shared_ptr<protocol::Response>;
using HandlerResult = std::pair<ResponsePtr, Error>;

// The four results of a run.
struct RunOutcome {
  std::string stdoutText;
  std::string stderrText;
  Error err;
  std::string category;
};

struct VersionCheck;

// The handler object. The dispatcher holds one and calls Handle on a copy per
// request, so the transaction id belongs to that request.
struct Command {
  const model::ScriptingPluginConfig* cfg = nullptr;
  LogPtr logger;
  std::string transactionID;

  // handle.cpp
  HandlerResult Handle(protocol::Request& request);
  tl::expected<std::string, Error> extractTaskInput(protocol::Request& request) const;
  Duration generateTimeOut(const protocol::Request& request) const;
  void cleanup(const model::Executor& executor) const;

  // The answer to a task whose interpreter version check failed: a failed
  // run, without the task's script ever being started.
  HandlerResult answerVersionGateFailure(const tasking::ScriptPluginInputMessage& task,
                                         const model::Executor& executor,
                                         const VersionCheck& check) const;

  // prepare.cpp: writes the task's script; returns the record in use
  // afterwards (a fresh one when the folder had to be prepared again).
  std::pair<model::Executor, Error> writeFile(const tasking::ScriptPluginInputMessage& task,
                                              const model::Executor& executor) const;

  // runner.cpp
  RunOutcome runCommand(const tasking::ScriptPluginInputMessage& task,
                        const model::Executor& executor, Duration timeout) const;

  // result.cpp
  void formResponse(std::string stdoutText, std::string_view stderrText,
                    std::string_view versionMessage, const Error& runError,
                    tasking::ScriptPluginReturnMessage& message) const;
  // formResponse for a run, with the run's category. The output is moved
  // into the message (it may be large); the result is the raw output as it
  // now stands in the message, after any version message.
  std::string_view formRunResponse(RunOutcome& outcome, std::string_view versionMessage,
                                   tasking::ScriptPluginReturnMessage& message) const;
  // A large stdout is moved out of the message into the response, which
  // escapes it while writing rather than holding its JSON text as well.
  HandlerResult makeResponse(tasking::ScriptPluginReturnMessage& message) const;
  HandlerResult errorResponse(const Error& error) const;

  // postprocess.cpp. `rawStdout` and `rawStderr` are the captured bytes
  // before any version message was put in front.
  HandlerResult performHashComparisonAndOutputConvertation(
      std::string_view rawStdout, std::string_view rawStderr,
      const tasking::ScriptPluginInputMessage& task,
      tasking::ScriptPluginReturnMessage& message) const;
  void tryConvertXMLToJSON(std::string_view rawStdout,
                           tasking::ScriptPluginReturnMessage& message) const;
};

Command newCommand(const model::ScriptingPluginConfig& cfg);

// prepare.cpp
struct PreparedScript {
  model::Executor executor;
  // The plugin's own account, for bash in the logged-in-user context only.
  std::optional<common::platform::Account> account;
};
tl::expected<PreparedScript, Error> createScriptArguments(
    const tasking::ScriptPluginInputMessage& task, const std::string& transactionID = "");
std::vector<std::string> getPowershellScriptArgs(const std::string& context,
                                                 const std::string& scriptPath);
std::vector<std::string> getPowershellValidationArgs(const std::string& context,
                                                     const std::string& scriptPath);
std::pair<std::string, Error> getLocalMachineExecutionPolicy();

// versiongate.cpp
struct VersionCheck {
  std::string stdoutText;
  std::string stderrText;
  std::string versionMessage;
  Error err;
  std::string category;
  bool Failed() const { return static_cast<bool>(err) || !stderrText.empty(); }
};
VersionCheck versionComparison(const tasking::ScriptPluginInputMessage& task,
                               const model::Executor& executor);
VersionCheck oldVersionComparison(const tasking::ScriptPluginInputMessage& task,
                                  const model::Executor& executor);

// executor.cpp
class ScriptExecutor {
 public:
  virtual ~ScriptExecutor() = default;
  virtual HandlerResult Execute(Command command, const tasking::ScriptPluginInputMessage& task,
                                const model::Executor& executor, Duration timeout,
                                const std::string& versionMessage, Time startTime,
                                const std::optional<common::platform::Account>& user) = 0;
};

class SystemExecutor final : public ScriptExecutor {
 public:
  HandlerResult Execute(Command command, const tasking::ScriptPluginInputMessage& task,
                        const model::Executor& executor, Duration timeout,
                        const std::string& versionMessage, Time startTime,
                        const std::optional<common::platform::Account>& user) override;
};

class LoggedInUserExecutor final : public ScriptExecutor {
 public:
  HandlerResult Execute(Command command, const tasking::ScriptPluginInputMessage& task,
                        const model::Executor& executor, Duration timeout,
                        const std::string& versionMessage, Time startTime,
                        const std::optional<common::platform::Account>& user) override;
};

class SpecificUserExecutor final : public ScriptExecutor {
 public:
  HandlerResult Execute(Command command, const tasking::ScriptPluginInputMessage& task,
                        const model::Executor& executor, Duration timeout,
                        const std::string& versionMessage, Time startTime,
                        const std::optional<common::platform::Account>& user) override;
};

// runner.cpp
bool validateWaitTime(const Time& waitTime);

}  // namespace listeners
