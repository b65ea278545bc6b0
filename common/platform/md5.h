// MD5 digests from the operating system's crypto library.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace common::platform {

// MD5 of the parts taken one after the other, as 32 lowercase hex digits.
// The parts are hashed in place, so large outputs are never joined first.
std::string MD5Hex(std::initializer_list<std::string_view> parts);

}  // namespace common::platform
