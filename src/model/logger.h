// Set-up of the plugin's own logger: text lines on standard error.
#pragma once

#include <utility>

#include "common/runtime/logger/logger.h"
#include "src/model/config.h"

namespace model {

inline constexpr const char* kServiceName = "SCRIPTING-PLUGIN";

// The bootstrap logger (INFO), before the configuration is known.
std::pair<common::runtime::logger::LogPtr, Error> CreateLogger();
// Re-configures the same logger from the configuration.
std::pair<common::runtime::logger::LogPtr, Error> UpdateLogger(const ScriptingPluginConfig& cfg);

}  // namespace model
