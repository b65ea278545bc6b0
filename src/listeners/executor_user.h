// The executor of the logged-in-user context: the script runs as the user of
// the active session whose name sorts first.
#pragma once

#include <optional>
#include <string>

#include "src/listeners/command.h"
#include "src/listeners/utils.h"

namespace listeners {

HandlerResult FindLoggedInUserAndExecuteScript(
    Command command, const tasking::ScriptPluginInputMessage& task, const model::Executor& executor,
    Duration timeout, const std::string& versionMessage, Time startTime,
    const std::optional<common::platform::Account>& account,
    SessionSource& sessions = platformSessions());

// The run of Command::runCommand, with both processes started as `user` and
// the output of a passed validation run left out of the result.
RunOutcome executeScriptAsUser(Command command, const tasking::ScriptPluginInputMessage& task,
                               const model::Executor& executor, const userDetails& user,
                               Duration timeout);

}  // namespace listeners
