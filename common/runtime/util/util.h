// Facts about the running process that the logger and start-up need.
#pragma once

#include <string>

namespace common::runtime::util {

// Records the path the process was started with (argv[0]); call first in main.
// Folders are separated by "/", and on Windows also by a backslash.
void SetInvocation(const std::string& argv0);

// Last element of the start path, extension included ("plugin.exe"); empty
// before SetInvocation.
std::string ProcessName();
// Directory part of the start path; "." when it has none.
std::string InvocationPath();
// The machine's host name, kept after the first successful read; fallback
// when it cannot be read (not kept, so a later call tries again).
std::string Hostname(const std::string& fallback);

}  // namespace common::runtime::util
