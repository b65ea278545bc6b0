// Any text either fails to parse or parses to a value whose written form
// reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/runtime/util/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace common::runtime::util;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseDuration(text);
  if (!parsed) {
    if (parsed.error().Message().rfind("time: ", 0) != 0) std::abort();
    return 0;
  }
  const auto written = DurationString(*parsed);
  auto again = ParseDuration(written);
  if (!again || *again != *parsed) std::abort();
  return 0;
}
