// The interpreters a task may name, and how each one is laid out and started.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/util/format.h"

namespace model {

// Where a script runs. An empty context counts as System.
inline constexpr std::string_view kContextSystem = "System";
inline constexpr std::string_view kContextLoggedInUser = "Current Logged In User";
inline constexpr std::string_view kContextSpecificUser = "Specific User";

// Stands for the task's own folder (with its trailing separator) in the
// table's paths and arguments.
inline constexpr std::string_view kFileDirPlaceholder = "<filedir>";

// One interpreter. The table holds templates; each task completes its own copy.
struct Executor {
  std::string ScriptFileName;
  std::vector<std::string> ScriptArguments;
  std::string ScriptVersBody;
  std::string OldScriptVersBody;
  std::vector<std::string> ValidationScriptArguments;
  std::string AbsolutePath;
};

// A copy of the row for a lower-case interpreter name, or nothing for a name
// that is not served (the empty name included).
std::optional<Executor> LookupExecutor(std::string_view lowerName);

// %v renders {a b ...}, %+v {ScriptFileName:a ...}.
void formatValue(std::string& out, const Executor& value, common::runtime::util::FormatSpec spec);

}  // namespace model
