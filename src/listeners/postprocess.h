// Identical-output suppression: per script (origin id) the hash of the last
// output and two counters, kept in a JSON state file that plugin processes
// share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "common/runtime/util/error.h"
#include "taskmodel/tasking/scriptPlugin.h"

namespace listeners {

using common::runtime::util::Error;

// One entry of the state file; the JSON keys are the member names.
struct ScriptExecutionDetails {
  std::string OriginID;
  std::string HashOfOutput;
  std::int64_t ActualSendIdenticalCounter = 0;
  std::int64_t ActualSuppressIdenticalCounter = 0;
};

// The state file's list. A null element is kept as it was read, matches no
// origin id and is written back as null.
using ScriptsExecutionDetails = std::vector<std::optional<ScriptExecutionDetails>>;

// "../tmp/scripting/scripts_execution_details.json" (backslashes on Windows),
// relative to the working directory.
std::filesystem::path scriptsExecutionDetailsPath();

// Any JSON array of entries (names matched without regard to case, other
// members ignored); null is the empty list.
tl::expected<ScriptsExecutionDetails, Error> decodeScriptsExecutionDetails(std::string_view json);
// Two-space indentation, members in declaration order, no line end at the end.
std::string encodeScriptsExecutionDetails(const ScriptsExecutionDetails& details);

// The first entry for the task's origin id (exact comparison), or null.
ScriptExecutionDetails* getScriptExecutionDetailsFromJSON(
    ScriptsExecutionDetails& details, const taskmodel::tasking::ScriptPluginInputMessage& task);

// Applies one run with output hash `hash` to the list: N sends, then M
// suppressions, per origin id. Returns true to send, false to suppress.
bool decideIdenticalOutput(ScriptsExecutionDetails& details,
                           const taskmodel::tasking::ScriptPluginInputMessage& task,
                           const std::string& hash);

// Reads the state file, decides for this run's output and writes the file
// back, holding a lock beside it so that concurrent plugin processes take
// turns. Returns true to send, false to suppress.
std::pair<bool, Error> validateIdenticalOutputs(
    std::string_view rawStdout, std::string_view rawStderr,
    const taskmodel::tasking::ScriptPluginInputMessage& task,
    const std::filesystem::path& stateFile = scriptsExecutionDetailsPath());

// Creates the file empty when it does not exist yet.
Error createFileIfNotExist(const std::filesystem::path& path);

// Replaces the file with the encoded list in one step.
Error writeJSONtoFile(const ScriptsExecutionDetails& details, const std::filesystem::path& path);

}  // namespace listeners
