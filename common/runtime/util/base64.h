// Standard base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/runtime/util/error.h"

namespace common::runtime::util {

std::string Base64Encode(std::string_view bytes);

// Padding is required; CR and LF anywhere in the text are skipped; any other
// character outside the alphabet fails with
// "illegal base64 data at input byte N" (N counts from 0 in the given text).
tl::expected<std::string, Error> Base64Decode(std::string_view text);

}  // namespace common::runtime::util
