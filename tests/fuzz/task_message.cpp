// Task messages come from outside: reading must never crash, and a message
// that reads must survive being logged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/runtime/util/format.h"
#include "taskmodel/tasking/scriptPlugin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  auto message = taskmodel::tasking::ReadScriptPluginInputMessage(json);
  if (message) {
    const std::string text = common::runtime::util::Format("%+v", *message);
    if (text.empty()) __builtin_trap();
  }
  return 0;
}
