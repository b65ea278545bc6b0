// Asks the installed interpreter for its version before the task's script
// runs, and compares its major number with the one the script was tested on.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/platform/process.h"
#include "common/runtime/util/strings.h"
#include "src/listeners/command.h"
#include "src/listeners/prepare.h"
#include "src/listeners/runner.h"

namespace listeners {

namespace {

namespace fs = std::filesystem;
using common::platform::OutputBuffer;
using common::platform::ProcessOptions;

constexpr std::string_view kVersionNotReadable = "could not fetch version while script execution";

VersionCheck runVersionCheck(const tasking::ScriptPluginInputMessage& task,
                             const model::Executor& executor, const std::string& versionScript) {
  VersionCheck check;
  const auto tested = task.Script.ExecutorVersion;
  if (tested == 0) return check;

  constexpr auto kReadable = fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read | fs::perms::others_read;
  if (Error err = writeWholeFile(pathFromUTF8(executor.ScriptFileName), versionScript, kReadable)) {
    check.err = err;
    check.category = tasking::kExecutionError;
    return check;
  }

  // The table's lower-case name: program names are case-sensitive on some
  // file systems, and the task may spell it "PowerShell".
  ProcessOptions options;
  options.program = executor.AbsolutePath.empty() ? task.Script.Executor : executor.AbsolutePath;
  options.args = executor.ScriptArguments;
  auto out = std::make_shared<OutputBuffer>();
  auto errOut = std::make_shared<OutputBuffer>();
  const Error runErr = runToEnd(options, out, errOut);
  check.stdoutText = out->Take();
  check.stderrText = errOut->Take();
  if (runErr || !check.stderrText.empty()) {
    check.err = runErr;
    check.category = tasking::kExecutionError;
    return check;
  }

  const std::string_view output = check.stdoutText;
  // Nothing is trimmed: a blank or a line end makes the text unreadable.
  const auto major = common::runtime::util::ParseInt64(output.substr(0, output.find('.')));
  if (!major) {
    check.err = Error::New(std::string(kVersionNotReadable));
    check.category = tasking::kExecutionError;
    return check;
  }
  if (*major > tested) {
    check.versionMessage = "WARNING: this script was tested on " + task.Script.Executor + " " +
                           std::to_string(tested) + ".x. The installed version is " +
                           check.stdoutText;
  }
  return check;
}

}  // namespace

VersionCheck versionComparison(const tasking::ScriptPluginInputMessage& task,
                               const model::Executor& executor) {
  return runVersionCheck(task, executor, executor.ScriptVersBody);
}

VersionCheck oldVersionComparison(const tasking::ScriptPluginInputMessage& task,
                                  const model::Executor& executor) {
  return runVersionCheck(task, executor, executor.OldScriptVersBody);
}

}  // namespace listeners
