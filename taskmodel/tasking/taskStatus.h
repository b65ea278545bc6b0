// Status of a task instance as the task model names it. The plugin's own
// messages carry status as plain text; this enumeration is the shared form.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/runtime/util/error.h"
#include "common/runtime/util/json_read.h"

namespace taskmodel::tasking {

enum class TaskInstanceStatus : int {
  Unknown = 0,
  Running = 1,
  Success = 2,
  Failed = 3,
  Scheduled = 4,
  Disabled = 5,
  SomeFailures = 6,
  Pending = 7,
  Stopped = 8,
  Postponed = 9,
  Canceled = 10,
  Waiting = 11,
};

// The text of a status; a value outside the table is an error.
tl::expected<std::string, common::runtime::util::Error> TaskInstanceStatusText(
    TaskInstanceStatus status);
// The status of a text, matched exactly; the empty text is not a status.
tl::expected<TaskInstanceStatus, common::runtime::util::Error> TaskInstanceStatusFromText(
    std::string_view text);

// JSON form: the text as a JSON string.
tl::expected<std::string, common::runtime::util::Error> MarshalTaskInstanceStatus(
    TaskInstanceStatus status);
common::runtime::util::Error UnmarshalTaskInstanceStatus(
    const common::runtime::util::JsonValue& value, TaskInstanceStatus& status);

}  // namespace taskmodel::tasking
