/*
 * Builds the logger settings for the bootstrap logger and for its later reconfiguration from the
 * file. Both start from BaseConfig, which fixes the service name and the standard-error
 * destination.
 */
#include "src/model/logger.h"

namespace model {

namespace logger = common::runtime::logger;

namespace {

logger::Config BaseConfig() {
  logger::Config config;
  config.ServiceName = kServiceName;
  config.Dest = logger::DestinationStderr();
  return config;
}

}  // namespace

std::pair<logger::LogPtr, Error> CreateLogger() {
  logger::Config config = BaseConfig();
  config.Level = logger::LevelInfo();
  config.MaxSize = 50;
  config.MaxBackups = 1;
  return logger::Create(config);
}

std::pair<logger::LogPtr, Error> UpdateLogger(const ScriptingPluginConfig& cfg) {
  logger::Config config = BaseConfig();
  // An unset level keeps the logger's default level.
  if (cfg.LogLevel) config.Level = *cfg.LogLevel;
  // Both limits default to 0 when the file omits their keys.
  config.MaxSize = cfg.MaxLogFileSizeInMB;
  config.MaxBackups = cfg.OldLogFileToKeep;
  return logger::Update(config);
}

}  // namespace model
