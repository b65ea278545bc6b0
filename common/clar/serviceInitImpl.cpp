/*
 * Holds the configuration, log and executable paths for the whole process. SetupOsArgs fills them
 * from an argument list: each default is replaced only by a non-empty argument at its given index.
 * GetServiceInit returns the single function-static instance, so every caller reads the paths from
 * the last setup.
 */
#include "common/clar/serviceInitImpl.h"

#include <filesystem>

namespace common::clar {
namespace {

class serviceInit final : public ServiceInit {
 public:
  std::string GetConfigPath() const override { return configFilePath_; }
  std::string GetExecutablePath() const override { return executablePath_; }
  std::string GetLogFilePath() const override { return logFilePath_; }

  void SetupOsArgs(const std::string& configDefault, const std::string& logDefault,
                   const std::vector<std::string>& args, int configIndex, int logIndex) override {
    configFilePath_ = configDefault;
    configIndex_ = configIndex;
    logFilePath_ = logDefault;
    logIndex_ = logIndex;
    auto argAt = [&args](int index) -> std::string {
      // A negative or out-of-range index gives an empty string. For example, index 2 with {"prog",
      // "cfg.json"} gives "", so the default is kept.
      return index >= 0 && static_cast<std::size_t>(index) < args.size() ? args[index] : "";
    };
    if (!argAt(configIndex_).empty()) configFilePath_ = argAt(configIndex_);
    if (!argAt(logIndex_).empty()) logFilePath_ = argAt(logIndex_);
    // The folder comes from the first argument; a bare name such as "plugin" has no parent, so the
    // folder becomes ".". An empty list leaves the previous value.
    if (!argAt(0).empty()) {
      const auto dir = std::filesystem::path(argAt(0)).parent_path();
      executablePath_ = dir.empty() ? "." : dir.string();
    }
  }

 private:
  std::string configFilePath_;
  int configIndex_ = 0;
  std::string logFilePath_;
  int logIndex_ = 0;
  std::string executablePath_;
};

}  // namespace

ServiceInit& GetServiceInit() {
  static serviceInit instance;
  return instance;
}

}  // namespace common::clar
