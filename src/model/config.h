// The plugin's configuration file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "common/runtime/logger/logger.h"
#include "common/runtime/util/error.h"

namespace model {

using common::runtime::util::Error;

inline constexpr const char* kDefaultConfigFile = "scripting_agent_plugin_cfg.json";
inline constexpr const char* kDefaultLogFile = "scripting_agent_plugin.log";

struct PluginPath {
  std::string Command;
};

struct AgentPath {
  std::string Data;
};

struct ScriptingPluginConfig {
  PluginPath pluginPath;
  AgentPath agentPath;
  std::string ScriptTimeout;
  std::string RequestTimeout;
  // Unset when the file has no level; the logger then reads it as INFO.
  std::optional<common::runtime::logger::LogLevel> LogLevel;
  std::int64_t MaxLogFileSizeInMB = 0;
  std::int64_t OldLogFileToKeep = 0;
  bool ValidateScriptBody = false;
  std::string OutOfScheduleMsg;
};

// Decodes the first JSON value of `text` (keys matched without regard to
// case, unknown keys ignored, wrong types refused).
tl::expected<ScriptingPluginConfig, Error> DecodeConfig(std::string_view text);

// Reads and decodes the file.
tl::expected<ScriptingPluginConfig, Error> ReadConfigFromJSON(const std::string& path);

// Reads the file on the first call only; later calls return the same record.
tl::expected<const ScriptingPluginConfig*, Error> LoadConfig(const std::string& path);

}  // namespace model
