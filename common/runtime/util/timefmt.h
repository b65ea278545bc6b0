// Points in time and the text forms the plugin writes and reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/runtime/util/duration.h"
#include "common/runtime/util/error.h"
#include "common/runtime/util/format.h"

namespace common::runtime::util {

// An instant (seconds and nanoseconds since the Unix epoch) together with the
// zone offset it is shown in. The default value is the zero time,
// 0001-01-01 00:00:00 UTC, which stands for "unset".
class Time {
 public:
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;

  Time() = default;
  static Time FromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offsetSeconds = 0);
  static Time Now();       // current time, UTC
  static Time NowLocal();  // current time in the machine's local zone

  bool IsZero() const { return seconds_ == kZeroUnixSeconds && nanos_ == 0; }
  std::int64_t UnixSeconds() const { return seconds_; }
  std::int32_t Nanos() const { return nanos_; }
  std::int32_t OffsetSeconds() const { return offset_; }

  Time UTC() const { return FromUnix(seconds_, nanos_, 0); }
  Time Add(Duration d) const;
  // this - earlier, saturated to the Duration range.
  Duration Sub(const Time& earlier) const;
  bool After(const Time& other) const;
  bool Before(const Time& other) const { return other.After(*this); }
  bool operator==(const Time& other) const {
    return seconds_ == other.seconds_ && nanos_ == other.nanos_;
  }

 private:
  std::int64_t seconds_ = kZeroUnixSeconds;
  std::int32_t nanos_ = 0;
  std::int32_t offset_ = 0;
};

// Log stamp, always UTC: "2019/03/07 09:05:02.004711".
std::string FormatLogStamp(const Time& t);
// RFC 3339 with the fraction trimmed of trailing zeros (none when zero), in the
// time's own offset, "Z" for offset zero: "2019-03-07T09:10:00.5Z".
std::string FormatRFC3339Nano(const Time& t);
// RFC 1123 with numeric zone: "Thu, 07 Mar 2019 09:10:00 +0000".
std::string FormatRFC1123Z(const Time& t);
// The ordinary text form of a time: "2019-03-07 09:10:00.5 +0000 UTC"; a
// non-zero offset without a zone name shows the offset twice ("+0200 +0200").
std::string FormatTimeText(const Time& t);

// RFC 3339 date-time with a zone ("Z" or +hh:mm) and an optional fraction.
tl::expected<Time, Error> ParseRFC3339(std::string_view text);
tl::expected<Time, Error> ParseRFC1123Z(std::string_view text);

// %v of a time is FormatTimeText.
void formatValue(std::string& out, const Time& t, FormatSpec spec);

}  // namespace common::runtime::util
