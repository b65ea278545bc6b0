// Paths taken from the command line: configuration file, log file and the
// program's folder. One instance per process.
#pragma once

#include <string>
#include <vector>

namespace common::clar {

class ServiceInit {
 public:
  virtual ~ServiceInit() = default;
  virtual std::string GetConfigPath() const = 0;
  virtual std::string GetExecutablePath() const = 0;
  virtual std::string GetLogFilePath() const = 0;
  virtual void SetupOsArgs(const std::string& configDefault, const std::string& logDefault,
                           const std::vector<std::string>& args, int configIndex,
                           int logIndex) = 0;
};

// The process's one instance, created on first use.
ServiceInit& GetServiceInit();

}  // namespace common::clar
