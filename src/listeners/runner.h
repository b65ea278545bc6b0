// The run of one prepared task, shared by the execution contexts: schedule
// check, optional parse-only validation, time-limited run in a background
// task, and the forced end at the limit. A context differs only in the
// settings below.
#pragma once

#include <memory>
#include <optional>

#include "common/platform/process.h"
#include "src/listeners/command.h"

namespace listeners {

struct RunSettings {
  // The account both the validation run and the main run start as; none for
  // the plugin's own.
  std::optional<common::platform::UserIdentity> user;
  // Drop what a passed validation run wrote, so that only the main run's
  // output reaches the result.
  bool discardValidationOutput = false;
  // Log the command and its (still empty) process state in one line,
  // "command context details: %v , process state=%v", instead of two.
  bool oneLineCommandDetails = false;
};

// Never fails by itself: every failure is expressed in the outcome.
RunOutcome runScriptProcess(const Command& command, const tasking::ScriptPluginInputMessage& task,
                            const model::Executor& executor, Duration timeout,
                            const RunSettings& settings);

// Starts the program and waits for it and its output, without a time limit.
// A failed start comes back as the error, like a failure status.
Error runToEnd(const common::platform::ProcessOptions& options,
               const std::shared_ptr<common::platform::OutputBuffer>& out,
               const std::shared_ptr<common::platform::OutputBuffer>& err);

// Forced end of the interpreter itself, not of what it started. None for an
// absent process.
Error killProcess(common::platform::Process* process);

}  // namespace listeners
