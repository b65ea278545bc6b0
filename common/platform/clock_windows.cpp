/*
 * Finds the local offset on Windows by turning the instant into a UTC SYSTEMTIME, converting that
 * to the current zone's local time, and subtracting the two FILETIME tick counts.
 */
#include <windows.h>

#include "common/platform/clock.h"

namespace common::platform {
namespace {

// FILETIME counts 100 ns steps since 1601-01-01.
constexpr std::int64_t kEpochDifferenceSeconds = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;

std::int64_t Ticks(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

}  // namespace

std::int32_t LocalOffsetSeconds(std::int64_t unixSeconds) {
  const std::int64_t since1601 = unixSeconds + kEpochDifferenceSeconds;
  // SYSTEMTIME reaches up to year 30827; outside that no zone rules apply.
  if (since1601 < 0 || since1601 > 900000000000) return 0;
  // Example: instant 0 is 11644473600 seconds after 1601, times 10000000 ticks; the bound above
  // keeps every such product inside int64.
  const auto ticks = static_cast<std::uint64_t>(since1601 * kTicksPerSecond);
  FILETIME utcFile{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  FILETIME localFile{};
  if (!FileTimeToSystemTime(&utcFile, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &localFile)) {
    return 0;
  }
  // The tick difference over ticks per second, e.g. 36000000000 ticks ahead of UTC gives 3600.
  return static_cast<std::int32_t>((Ticks(localFile) - Ticks(utcFile)) / kTicksPerSecond);
}

}  // namespace common::platform
