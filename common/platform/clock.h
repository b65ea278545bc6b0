// The machine's local time zone, as far as the plugin needs it.
#pragma once

#include <cstdint>

namespace common::platform {

// Offset of local time from UTC, in seconds east of UTC, at the given instant
// (seconds since the Unix epoch); daylight saving time included. 0 when the
// zone cannot be read.
std::int32_t LocalOffsetSeconds(std::int64_t unixSeconds);

}  // namespace common::platform
