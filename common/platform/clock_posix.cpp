/*
 * Reads the local UTC offset for an instant from the C library's zone rules, through localtime_r
 * and tm_gmtoff.
 */
#include <time.h>

#include <limits>

#include "common/platform/clock.h"

namespace common::platform {

std::int32_t LocalOffsetSeconds(std::int64_t unixSeconds) {
  // Instants that time_t cannot hold give 0 instead of wrapping.
  if (unixSeconds < std::numeric_limits<time_t>::min() ||
      unixSeconds > std::numeric_limits<time_t>::max()) {
    return 0;
  }
  const time_t when = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace common::platform
