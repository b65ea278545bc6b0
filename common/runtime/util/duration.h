// Duration texts: "45s", "1h30m", "1.5m", "-2ms", "0".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/runtime/util/error.h"

namespace common::runtime::util {

using Duration = std::chrono::nanoseconds;

// Reads an optionally signed sequence of decimal numbers, each with an
// optional fraction and a unit among ns, us (or µs), ms, s, m, h. A lone "0"
// is zero. Errors read like: time: invalid duration "ten".
tl::expected<Duration, Error> ParseDuration(std::string_view text);

// "1h0m0s", "2m30s", "6.5s", "250ms", "1.5µs", "0s".
std::string DurationString(Duration d);

}  // namespace common::runtime::util
