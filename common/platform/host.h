// The machine the plugin runs on: its name and its path conventions.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/runtime/util/error.h"

namespace common::platform {

// The host name as the operating system reports it, in UTF-8.
tl::expected<std::string, common::runtime::util::Error> HostName();

// The full path of the running program, or empty when it cannot be read.
std::string ExecutablePath();

// The characters that separate folders in paths on this system: "/" on POSIX,
// backslash and "/" on Windows.
std::string_view PathSeparators();

}  // namespace common::platform
