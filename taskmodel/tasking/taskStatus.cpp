/*
 * Maps TaskInstanceStatus values to and from their texts through one table indexed by the enum
 * value, and wraps that mapping as JSON string marshalling. Reading a text scans the table.
 * Unmarshalling still sets Unknown when the text matches nothing, and returns the error as well.
 */
#include "taskmodel/tasking/taskStatus.h"

#include <array>

#include "common/runtime/util/format.h"
#include "common/runtime/util/json_writer.h"

namespace taskmodel::tasking {

namespace util = common::runtime::util;

namespace {

// The index is the enum value, so the order must follow the enum; entry 0, for Unknown, is empty.
constexpr std::array<std::string_view, 12> kStatusTexts = {
    "",        "Running", "Success",   "Failed",   "Scheduled", "Disabled", "Some Failures",
    "Pending", "Stopped", "Postponed", "Canceled", "Waiting",
};

}  // namespace

tl::expected<std::string, util::Error> TaskInstanceStatusText(TaskInstanceStatus status) {
  const auto index = static_cast<int>(status);
  // Values cast from out-of-range integers, such as -1 or 12, give an error that names the number.
  if (index < 0 || index >= static_cast<int>(kStatusTexts.size())) {
    return tl::unexpected(
        util::Error::New(util::Format("incorrect Task Instance Status: %v", index)));
  }
  return std::string(kStatusTexts[static_cast<std::size_t>(index)]);
}

tl::expected<TaskInstanceStatus, util::Error> TaskInstanceStatusFromText(std::string_view text) {
  // The scan starts at 1, so the empty text never maps to Unknown.
  for (std::size_t i = 1; i < kStatusTexts.size(); ++i) {
    if (kStatusTexts[i] == text) return static_cast<TaskInstanceStatus>(i);
  }
  return tl::unexpected(util::Error::New(util::Format("incorrect Task Instance Status: %s", text)));
}

tl::expected<std::string, util::Error> MarshalTaskInstanceStatus(TaskInstanceStatus status) {
  return TaskInstanceStatusText(status).map([](const std::string& text) {
    std::string json;
    util::AppendJsonString(json, text);
    return json;
  });
}

util::Error UnmarshalTaskInstanceStatus(const util::JsonValue& value, TaskInstanceStatus& status) {
  // A non-string value such as 2 is a type error and leaves `status` untouched.
  if (!value.is_string()) return util::JsonTypeError(value, "", "string");
  auto parsed = TaskInstanceStatusFromText(value.get_ref<const std::string&>());
  // On a failed match `status` is still set, to Unknown, and the caller gets the error too.
  status = parsed.value_or(TaskInstanceStatus::Unknown);
  return parsed ? util::Error() : parsed.error();
}

}  // namespace taskmodel::tasking
