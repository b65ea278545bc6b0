// Small text helpers shared across the plugin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/runtime/util/error.h"

namespace common::runtime::util {

// ASCII case-insensitive comparison.
bool EqualFold(std::string_view a, std::string_view b);
std::string ToLowerASCII(std::string_view text);
// Without leading and trailing white space (blank, tab, CR, LF, VT, FF).
std::string_view TrimSpace(std::string_view text);

// A signed decimal integer: optional sign, digits only, within 64 bits.
tl::expected<std::int64_t, Error> ParseInt64(std::string_view text);

// Stands in for text that may carry secrets (a task holds its script body)
// in log lines: "[<n> bytes withheld]".
std::string RedactedText(std::string_view text);

}  // namespace common::runtime::util
