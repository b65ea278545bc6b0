// The command-line application: the "Version" command, help and version
// flags, and the default action that runs the plugin.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/runtime/util/error.h"

namespace common::app {

using Execute = std::function<runtime::util::Error(const std::vector<std::string>& positional)>;

// Builds the application and runs it on the process arguments; returns the
// error of the run.
runtime::util::Error Create(const Execute& action, int argc, const char* const* argv);

}  // namespace common::app
