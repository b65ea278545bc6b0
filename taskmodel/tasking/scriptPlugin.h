// The two messages the scripting plugin exchanges with the agent: the task
// it is given and the result it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "common/runtime/util/error.h"
#include "common/runtime/util/format.h"
#include "common/runtime/util/timefmt.h"

namespace taskmodel::tasking {

// How an execution ended, as the return message's errorCategory says it.
inline constexpr std::string_view kExecutionCompleted = "Execution_Completed";
inline constexpr std::string_view kExecutionError = "Execution_Error";
inline constexpr std::string_view kOutOfSchedule = "Out_Of_Schedule";
inline constexpr std::string_view kEndpointExecutionTimeout = "Endpoint_Execution_Timeout";

struct ScriptPluginScript {
  std::string Executor;
  std::int64_t ExecutorVersion = 0;
  std::int64_t ExpectedExecutionTimeSec = 0;
  std::string Body;
  std::string OutputFormatType;
  std::int64_t SendIdenticalCounter = 0;
  std::int64_t SuppressIdenticalCounter = 0;
  common::runtime::util::Time WaitTime;  // zero: no limit
  std::string ExecutionContext;
};

struct ScriptPluginInputMessage {
  std::string ExecutionID;
  std::string OriginID;
  ScriptPluginScript Script;
};

struct ScriptPluginReturnMessage {
  std::string ExecutionID;
  std::string OriginID;
  std::string Status;
  std::string Stdout;
  std::string Stderr;
  // The structured output as compact JSON text (the converted list of
  // objects); absent is written as the empty string "", never as null.
  std::optional<std::string> Result;
  common::runtime::util::Time TimestampUTC;
  std::string ErrorCategory;
  std::string ExecutionContext;
  std::string ExecutedBy;
};

// Reads a task input message: keys matched without regard to case, unknown
// members ignored, null or absent members left empty, a value of the wrong
// type (or a time stamp that is not RFC 3339 with a zone) an error. The wait
// time is kept in UTC.
tl::expected<ScriptPluginInputMessage, common::runtime::util::Error> ReadScriptPluginInputMessage(
    std::string_view json);

// Compact JSON with all ten members in order; the time stamp in UTC.
std::string WriteScriptPluginReturnMessage(const ScriptPluginReturnMessage& message);

// The same JSON text without the stdout text: what goes before it (up to and
// including the opening quote) and after it. The escaped stdout between the
// two makes the whole text.
std::pair<std::string, std::string> WriteScriptPluginReturnMessageAroundStdout(
    const ScriptPluginReturnMessage& message);

// %v renders {a b ...}, %+v {ExecutionID:a OriginID:b ...}.
void formatValue(std::string& out, const ScriptPluginScript& value,
                 common::runtime::util::FormatSpec spec);
void formatValue(std::string& out, const ScriptPluginInputMessage& value,
                 common::runtime::util::FormatSpec spec);
void formatValue(std::string& out, const ScriptPluginReturnMessage& value,
                 common::runtime::util::FormatSpec spec);

}  // namespace taskmodel::tasking
