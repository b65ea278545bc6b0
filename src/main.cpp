// The plugin's entry: one request in, one response out, then the process ends.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/app/action.h"
#include "common/clar/serviceInitImpl.h"
#include "common/platform/memory.h"
#include "common/platform/stdio.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/format.h"
#include "common/runtime/util/util.h"
#include "src/listeners/handler.h"
#include "src/model/config.h"
#include "src/model/logger.h"

namespace {

using common::runtime::util::Error;
using common::runtime::util::Format;

// Ends the process at once: the receiving task may still be blocked on
// standard input, and nothing is left to flush (every write went straight to
// its descriptor).
[[noreturn]] void Exit(int status) { std::_Exit(status); }

void WriteStdout(const std::string& text) { common::platform::StandardOutput()->Write(text); }

Error RunPlugin(const std::vector<std::string>& args) {
  std::string configDefault = model::kDefaultConfigFile;
  std::string logDefault = model::kDefaultLogFile;
  if (args.size() > 5) {
    configDefault = args[1];
    logDefault = args[2];
  }
  auto& paths = common::clar::GetServiceInit();
  paths.SetupOsArgs(configDefault, logDefault, args, 1, 2);

  auto cfg = model::LoadConfig(paths.GetConfigPath());
  if (!cfg) {
    WriteStdout(Format("Error while reading config: %v", cfg.error().Message()));
    return cfg.error();
  }
  auto [log, err] = model::UpdateLogger(**cfg);
  if (err) {
    WriteStdout(Format("error while initializing a logger: %s", err.Message()));
    Exit(1);
  }
  listeners::Process(**cfg, log);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  common::runtime::util::SetInvocation(argc > 0 ? argv[0] : "");
  common::platform::IgnoreBrokenPipe();
  common::platform::ShareOneHeap();
  std::vector<std::string> args(argv, argv + argc);

  auto [bootstrap, err] = model::CreateLogger();
  if (err) {
    WriteStdout(Format("error while initializing a logger: %s", err.Message()));
    Exit(1);
  }
  const Error runError = common::app::Create(
      [&args](const std::vector<std::string>&) { return RunPlugin(args); }, argc, argv);
  if (runError) {
    common::runtime::logger::Get()->Error("", runError.Message(), "Unable to process Request");
  }
  Exit(0);
}
